#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/): a handful of
small, valid inputs each, so that the fuzzer starts from what the readers
meet. Run from anywhere; the files are kept in the tree, and running it again
gives the same files.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def ansi(text):
    return text.encode("cp949")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ini_file():
    with open(os.path.join(ROOT, "examinee", "install", "config.ini"), "rb") as f:
        put("fuzz_ini_file", "config.ini", f.read())
    put("fuzz_ini_file", "quoted.ini", ansi(
        '; 설정\r\n[App]\r\n"key one" = "value; kept"\r\nplain = text ; comment\r\n'
        'number=-12\r\nbare line\r\n[ app ]\r\nKEY ONE=again\r\n[]\r\nlost=1\r\n'))
    put("fuzz_ini_file", "utf16.ini",
        b"\xff\xfe" + "[server]\r\naddr=10.0.0.1\r\nport=22005\r\n[seat]\r\nno=7\r\n이름=값\r\n".encode("utf-16-le"))
    put("fuzz_ini_file", "lf-only.ini", b"[a]\nx=1\n\n[b]\ny = \"2\"\nz\0=after zero\n")


def link_frames():
    # First byte: the size of the pieces the peer writes (0: all at once).
    put("fuzz_link_frames", "one-frame", b"\x00" + b'{"cmd":"hello"}\r\n\r\n')
    put("fuzz_link_frames", "lines-in-pieces",
        b"\x03" + ansi('{"cmd":"exam","name":"수험자"}\r\n{"cmd":"seat","no":1}\r\n\r\n'))
    put("fuzz_link_frames", "short-and-bare",
        b"\x01" + b"ab\r\nabcd\nabcde\r\n\r\n\r\n\r\nno end yet\r\n")
    put("fuzz_link_frames", "zero-and-userinfo",
        b"\x07" + b'{"userInfo":{"name":"x"},"implPlanId":1}\r\nab\0cdef\r\n\r\n')


def zips():
    def archive(entries, **kwargs):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", **kwargs) as z:
            for info, data in entries:
                z.writestr(info, data)
        return out.getvalue()

    def info(name, method=zipfile.ZIP_DEFLATED, attr=None, date=(2021, 3, 4, 5, 6, 8)):
        i = zipfile.ZipInfo(name, date_time=date)
        i.compress_type = method
        if attr is not None:
            i.external_attr = attr
        return i

    put("fuzz_zip_extract", "package.zip", archive([
        (info("test/"), b""),
        (info("test/test.json"), b'{"questions":[1,2,3]}'),
        (info("test/img/q1.png", zipfile.ZIP_STORED), b"\x89PNG\r\n\x1a\n" + bytes(40)),
        (info("readonly.txt", attr=0x01 | (0o100444 << 16)), b"read only\n"),
    ]))
    put("fuzz_zip_extract", "steps.zip", archive([
        (info("../up.txt"), b"up"),
        (info("a/..\\..\\up2.txt"), b"up2"),
        (info("/abs.txt"), b"abs"),
        (info("C:\\drive.txt"), b"drive"),
        (info("link", attr=0xA1FF0000), b"/etc/passwd"),
    ]))
    put("fuzz_zip_extract", "cp949-name.zip", _cp949_zip())
    put("fuzz_zip_extract", "empty.zip", archive([]))


def _cp949_zip():
    """One deflated entry whose name is stored as code page 949 bytes."""
    name = ansi("문제\\답안.txt")
    data = "답안".encode("cp949") * 16
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        i = zipfile.ZipInfo("placeholder-name", date_time=(2020, 1, 2, 3, 4, 6))
        i.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(i, data)
    raw = out.getvalue()
    placeholder = b"placeholder-name"
    assert len(name) <= len(placeholder)
    # Same length keeps every offset: pad the name with an ASCII suffix.
    padded = name[:-4] + b"_" * (len(placeholder) - len(name)) + name[-4:]
    return raw.replace(placeholder, padded)


def version_info():
    make_pe = os.path.join(ROOT, "tests", "platform_system", "make_pe.py")
    with tempfile.TemporaryDirectory() as tmp:
        def pe(name, *args):
            path = os.path.join(tmp, name)
            subprocess.run([sys.executable, make_pe, path, *args], check=True)
            with open(path, "rb") as f:
                data = f.read()
            put("fuzz_version_info", name, data)
            return data

        full = pe("full.exe", "--fixed", "2.0.1.0", "--translation", "0412:1200", "--translation", "0409:949",
                  "--string", "FileVersion=2.0.1.0", "--string", "ProductName=한글", "--string", "Comments=")
        pe("pe32plus.exe", "--pe32plus", "--other-resource", "--value-length-bytes",
           "--string", "FileDescription=x")
        pe("no-resource.exe", "--no-resource")
        pe("no-fixed.exe", "--no-fixed", "--table", "040904b0", "--string", "InternalName=y")
        # The bare version block of the first file, as the block parser sees it.
        at = full.find("VS_VERSION_INFO".encode("utf-16-le")) - 6
        length = struct.unpack_from("<H", full, at)[0]
        put("fuzz_version_info", "block.bin", full[at:at + length])


def system_store():
    # The fuzzer's data provider reads a key name, the values file and the
    # desktop file; a backslash followed by another byte ends a part, and a
    # doubled backslash stands for one.
    def part(data):
        return data.replace(b"\\", b"\\\\") + b"\\|"

    values = (b'; HKEY_CURRENT_USER\\Fuzz\n"ProxyEnable"=dword:00000001\n'
              b'"DisableTaskMgr"=sz:"1\\0"\n@=sz:"C:\\\\HNC\\\\Hwp.exe\\0"\n'
              b'"Other"=hex(3):01,02,03\n"Path"=expand_sz:"%SystemRoot%\\x41\\t\\n"\n'
              b'broken line\n"dup"=dword:00000002\n"DUP"=dword:00000003\n')
    desktop = (b"taskbar.state=1\nscreensaver.active=0\nstickykeys.flags=0x000001FE\n"
               b"togglekeys.flags=0x3E\nfilterkeys.flags=0x0000007E\nfilterkeys.wait=1000\n"
               b"filterkeys.delay=1000\nfilterkeys.repeat=500\nfilterkeys.bounce=0\n")
    put("fuzz_system_store", "typical", part(b"Software\\Examora") + part(values) + desktop)
    put("fuzz_system_store", "line-feed-name",
        part(b'Software\\Evil\n"Injected"=dword:00000001') + part(b"") + b"taskbar.state=0x3\r\n")
    put("fuzz_system_store", "odd-names", part(b".hidden\\a%2Fb\\\xc7\xd1\xb1\xdb") +
        part(b'"\\x00"=sz:""\n"a"=hex(4294967295):\n"b"=dword:0000001\n') + b"filterkeys.wait=99999999999\n")


def codepage():
    text = "시험 답안 Examora 2.0 — 한글 ☃ 𝄞"
    put("fuzz_codepage", "cp949", ansi("시험 답안 Examora 2.0 한글 가나다 漢字"))
    put("fuzz_codepage", "utf8", text.encode("utf-8"))
    put("fuzz_codepage", "utf16le", text.encode("utf-16-le"))
    put("fuzz_codepage", "broken", b"\xb0\xa1\xb0\x20\xff\xfe\xc8\x00\xed\xa0\x80\xf4\x90\x80\x80\x00\xd8\x00\xdc")


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    ini_file()
    link_frames()
    zips()
    version_info()
    system_store()
    codepage()


if __name__ == "__main__":
    main()
