/*
 * Builds the HTML page shown when the sign-in page cannot be reached. The page is fixed text in
 * two halves, and connectionErrorPage puts a detail string between them, inside a code element.
 * That string is inserted as it is, so the caller must run it through escapeHTML first. Styles,
 * icons and script are all inline, so the page itself needs nothing from the network, which may be
 * down when it is shown.
 */
#include "halvio/navigation/ErrorPage.h"

namespace halvio {

namespace {

// Ends right after the opening code tag with no line break, because the style sets white-space:
// pre-wrap for that element, and a break or indent before the detail would be visible.
constexpr std::string_view kPageBeforeDetail = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>Halvio couldn't connect</title>
<style>
:root { color-scheme: dark; }
* { box-sizing: border-box; }
html, body { margin: 0; min-height: 100%; }
body {
  min-height: 100vh;
  display: flex;
  align-items: center;
  justify-content: center;
  padding: 32px;
  background:
    radial-gradient(ellipse at 50% 0%, rgba(124, 140, 255, .1), transparent 60%),
    linear-gradient(160deg, #111111 0%, #151515 50%, #101010 100%);
  color: #f3f4f6;
  font-family: system-ui, -apple-system, "Segoe UI", "Cantarell", "DejaVu Sans", sans-serif;
  font-size: 14px;
  line-height: 1.6;
}
main {
  width: 100%;
  max-width: 460px;
  padding: 38px 36px 30px;
  background: #171717;
  border: 1px solid #2d2d2d;
  border-radius: 22px;
  box-shadow: 0 24px 60px rgba(0, 0, 0, .45), 0 2px 8px rgba(0, 0, 0, .3);
  text-align: center;
}
.mark {
  width: 64px;
  height: 64px;
  margin: 0 auto 20px;
  display: flex;
  align-items: center;
  justify-content: center;
  border-radius: 18px;
  background: rgba(124, 140, 255, .12);
  border: 1px solid rgba(124, 140, 255, .28);
  color: #aab8ff;
}
.eyebrow {
  margin: 0 0 6px;
  font-size: 11px;
  font-weight: 700;
  letter-spacing: 0.13em;
  color: #aab8ff;
}
.eyebrow::before {
  content: "";
  display: inline-block;
  width: 6px;
  height: 6px;
  margin-right: 8px;
  vertical-align: middle;
  border-radius: 50%;
  background: #7c8cff;
  box-shadow: 0 0 8px rgba(124, 140, 255, .8);
}
h1 {
  margin: 0 0 10px;
  font-size: 29px;
  font-weight: 680;
  line-height: 1.2;
  letter-spacing: -0.02em;
}
.message {
  max-width: 340px;
  margin: 0 auto 8px;
  color: #b1b5bf;
}
.retry-note {
  margin: 0 0 18px;
  font-size: 12px;
  color: #858b98;
}
details {
  margin: 0 0 22px;
  font-size: 12px;
  color: #9298a4;
  text-align: left;
}
summary { cursor: pointer; }
code {
  display: block;
  margin-top: 8px;
  padding: 10px 12px;
  border-radius: 8px;
  background: #0e0e0e;
  border: 1px solid #262626;
  font-family: ui-monospace, "DejaVu Sans Mono", monospace;
  overflow-wrap: anywhere;
  word-break: break-all;
  white-space: pre-wrap;
}
button {
  width: 100%;
  min-height: 46px;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  gap: 8px;
  border-radius: 10px;
  background: #303033;
  border: 1px solid #48484b;
  color: #eeeeee;
  font: inherit;
  font-weight: 680;
  cursor: pointer;
  transition: background-color .15s ease, transform .1s ease;
}
button:hover { background: #3a3a3e; }
button:active { background: #28282a; transform: translateY(1px); }
button:focus { outline: none; }
button:focus-visible { outline: 2px solid #7c8cff; outline-offset: 2px; }
@media (max-width: 520px) {
  body { padding: 18px; }
  main { padding: 30px 24px 24px; border-radius: 20px; }
  h1 { font-size: 26px; }
}
@media (prefers-reduced-motion: reduce) {
  * { transition-duration: 0.01ms !important; }
}
</style>
</head>
<body>
<main>
  <div class="mark" aria-hidden="true">
    <svg width="25" height="25" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
      <path d="M7 18h10a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.2 9.1 4.5 4.5 0 0 0 7 18z"/>
      <path d="M3 3l18 18"/>
    </svg>
  </div>
  <p class="eyebrow">HALVIO DESKTOP</p>
  <h1>Halvio couldn't connect</h1>
  <p class="message">We couldn't reach the sign-in page. Check your connection, then try again.</p>
  <p class="retry-note">We'll keep checking automatically while this window is open.</p>
  <details>
    <summary>Connection details</summary>
    <code>)HTML";

// Begins with the closing code tag, again without leading space. The button's script posts to the
// halvioRetry message handler, so that name has to match the one registered natively and the one
// HalvioRetryBridge checks; the posted text 'retry' is not read there.
constexpr std::string_view kPageAfterDetail = R"HTML(</code>
  </details>
  <button type="button" id="retry">
    <svg aria-hidden="true" width="17" height="17" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M20 11a8 8 0 1 0-2.34 5.66"/>
      <path d="M20 4v7h-7"/>
    </svg>
    Try again now
  </button>
</main>
<script>
document.getElementById('retry').addEventListener('click', function () {
  window.webkit.messageHandlers.halvioRetry.postMessage('retry');
});
</script>
</body>
</html>
)HTML";

} // namespace

// Replaces the three characters that matter in element text. Quotes stay as they are, so the
// result does not suit an attribute value. Working byte by byte keeps UTF-8 whole, since the bytes
// of multi-byte characters never equal these ASCII ones. Replacements are not scanned again, so an
// ampersand that comes from escaping '<' stays single.
std::string escapeHTML(std::string_view text)
{
    std::string escaped;
    // A lower bound; the string grows if something is escaped.
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Does not escape again, because a second pass would make the reader see the entity names instead
// of the characters.
std::string connectionErrorPage(std::string_view escapedDetail)
{
    std::string page;
    // The exact final length, so the three appends do not have to reallocate.
    page.reserve(kPageBeforeDetail.size() + escapedDetail.size() + kPageAfterDetail.size());
    page.append(kPageBeforeDetail).append(escapedDetail).append(kPageAfterDetail);
    return page;
}

} // namespace halvio
