// Question viewer page: the global functions that the viewer calls.
function onConnect(localAddress) { examoraViewer.log("App Event", "onConnect " + localAddress); }
function onConnectError(text) { examoraViewer.log("App Event", "onConnectError " + text); }
function onDisconnect() { examoraViewer.log("App Event", "onDisconnect"); }
function onPacketReceived(packet) { examoraViewer.log("NW Event", "onPacketReceived " + packet); }
function onRemovableDiskAdded(path) { examoraViewer.log("App Event", "onRemovableDiskAdded " + path); }
function onBeforeUnload() { examoraViewer.log("App Event", "onBeforeUnload"); }
