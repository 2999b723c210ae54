#!/usr/bin/env python3
"""Builds an exam package from a question source, with the usual tool chain.

The source is a JSON file (tools/sample_exam/questions.json): a title, a time
limit in seconds and the questions, each with its number, its type ("choice"
with its number of choices, or "short") and its text. Each question's text is
drawn into a PNG image with ImageMagick (Nanum Gothic, so Korean shows); the
manifest test.json and the images are zipped with `zip`, and the archive is
encrypted with `openssl enc` (AES in ECB mode, PKCS#7 padding) under the
package key: 16, 24 or 32 ASCII characters used as the key bytes.

  exam_package.py SOURCE OUTDIR [--key KEY]       -> OUTDIR/package.bin, OUTDIR/key.txt
  exam_package.py SOURCE OUTDIR --offline USERJSON -> also OUTDIR/offline.zip

The offline package is a zip of package.bin and user.json
({"userInfo": {...}, "aesKey": KEY}).
"""
import argparse
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile

FONT = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"


def new_key():
    """A package key of 16 ASCII characters (AES-128)."""
    return secrets.token_hex(8)


def draw_question(text, path):
    """Draws the question text into a PNG image, wrapped to the image width."""
    font = FONT if os.path.exists(FONT) else "DejaVu-Sans"
    subprocess.run(
        ["convert", "-background", "white", "-fill", "#1a1a1a", "-font", font,
         "-pointsize", "30", "-interline-spacing", "10", "-size", "1040x",
         "caption:" + text, "-gravity", "northwest", "-extent", "1040x",
         "-bordercolor", "white", "-border", "40", path],
        check=True)


def build_archive(source, folder):
    """Writes test.json and the question images into folder and zips them.

    Returns the path of the archive (folder/exam.zip)."""
    with open(source, encoding="utf-8") as f:
        exam = json.load(f)
    content = os.path.join(folder, "content")
    os.makedirs(content)
    manifest = {"title": exam["title"], "timeSec": int(exam["timeSec"]), "questions": []}
    for question in exam["questions"]:
        name = "q%d.png" % int(question["no"])
        draw_question(question["text"], os.path.join(content, name))
        entry = {"no": int(question["no"]), "type": question["type"], "file": name}
        if question["type"] == "choice":
            entry["choices"] = int(question["choices"])
        manifest["questions"].append(entry)
    with open(os.path.join(content, "test.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
    archive = os.path.join(folder, "exam.zip")
    subprocess.run(["zip", "-q", "-X", "-r", archive, "."], cwd=content, check=True)
    return archive


def encrypt(archive, key, output):
    """AES-ECB with PKCS#7 padding; the key text's bytes are the AES key."""
    if len(key) not in (16, 24, 32):
        raise ValueError("the package key must have 16, 24 or 32 characters")
    cipher = "aes-%d-ecb" % (len(key) * 8)
    subprocess.run(["openssl", "enc", "-" + cipher, "-nosalt", "-K", key.encode("ascii").hex(),
                    "-in", archive, "-out", output], check=True)


def build(source, outdir, key=None, offline_user=None):
    """Builds outdir/package.bin (and outdir/offline.zip); returns the key."""
    key = key or new_key()
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        archive = build_archive(source, work)
        package = os.path.join(outdir, "package.bin")
        encrypt(archive, key, package)
        if offline_user is not None:
            bundle = os.path.join(work, "offline")
            os.makedirs(bundle)
            shutil.copyfile(package, os.path.join(bundle, "package.bin"))
            with open(os.path.join(bundle, "user.json"), "w", encoding="utf-8") as f:
                json.dump({"userInfo": offline_user, "aesKey": key}, f, ensure_ascii=False)
            target = os.path.join(outdir, "offline.zip")
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["zip", "-q", "-X", target, "package.bin", "user.json"], cwd=bundle, check=True)
    with open(os.path.join(outdir, "key.txt"), "w", encoding="ascii") as f:
        f.write(key)
    return key


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source")
    parser.add_argument("outdir")
    parser.add_argument("--key", help="the package key (default: 16 random characters)")
    parser.add_argument("--offline", metavar="USERJSON", help="also build offline.zip for this examinee")
    args = parser.parse_args()
    user = None
    if args.offline:
        with open(args.offline, encoding="utf-8") as f:
            user = json.load(f)
    build(args.source, args.outdir, args.key, user)


if __name__ == "__main__":
    try:
        main()
    except (subprocess.CalledProcessError, ValueError, OSError) as error:
        print(error, file=sys.stderr)
        sys.exit(1)
