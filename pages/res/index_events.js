// Main page: the global functions that the viewer calls.
function onConnect(localAddress) { examora.log("App Event", "onConnect " + localAddress); }
function onConnectError(text) { examora.log("App Event", "onConnectError " + text); }
function onDisconnect() { examora.log("App Event", "onDisconnect"); }
function onPacketReceived(packet) { examora.log("NW Event", "onPacketReceived " + packet); }
function onPkgDownload(path) { examora.log("App Event", "onPkgDownload " + path); }
function onPkgDownloadError(text) { examora.log("App Event", "onPkgDownloadError " + text); }
function onFileDownload(text) { examora.log("App Event", "onFileDownload " + text); }
function onFileDownloadError(text) { examora.log("App Event", "onFileDownloadError " + text); }
function onRemovableDiskAdded(path) { examora.log("App Event", "onRemovableDiskAdded " + path); }
function onBeforeUnload() { examora.log("App Event", "onBeforeUnload"); }
function onPlaySoundEnd() { examora.log("App Event", "onPlaySoundEnd"); }
function onPlaySoundError() { examora.log("App Event", "onPlaySoundError"); }
