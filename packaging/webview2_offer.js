// Run by the MSI (orvane.wxs.in) at the end of an interactive install that found no WebView2 Runtime
// and has no bootstrapper of its own: says so, and opens Microsoft's download when asked to. It
// runs in the installing user's own process, so the browser opens as that user.
function OfferWebView2() {
  var message = Session.Installer.CreateRecord(0);
  message.StringData(0) = Session.Property("WEBVIEW2_MISSING");
  // A user message with Yes and No and the question icon; 6 is Yes.
  if (Session.Message(0x03000000 | 0x04 | 0x20, message) == 6) {
    new ActiveXObject("Shell.Application").ShellExecute(Session.Property("WEBVIEW2_DOWNLOAD"));
  }
  return 1; // done, whatever the answer
}
