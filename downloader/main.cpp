// downloader: fetches the newer installer named by its one argument and
// starts it with "/SILENT". Any other number of arguments ends it at once,
// without a window.
#include "DownloaderDlg.h"

int main(int argc, char** argv) { return downloader::RunDownloader(argc, argv); }
