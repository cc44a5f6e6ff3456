// The macOS web view is not written yet; a build for macOS stops here until it is.
//
// It must give WebView::create() a component that hosts a WKWebView (through the framework's
// NSViewComponent) and keeps WebView's contract:
// - page scripts may write the general pasteboard with no user gesture (the page's only way to
//   reach the plug-in); WKWebView allows navigator.clipboard.writeText from a secure context;
// - evaluateJavascript runs the script in the loaded page, ignoring its result;
// - load reports arrive on the message thread through onPageLoaded, onLoadFailed and, once the
//   plain-text error page is shown, onErrorPageLoaded; a cancelled load reports nothing;
// - hidden, the view shows "about:blank", and shown again it loads the last address (or the
//   error text that replaced it) once more.

#error "The macOS web view is not written yet (see the comment above)"
