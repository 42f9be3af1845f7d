/*
 * Builds a fixed set of HTML pages for the window tests and serves them by path; anything else
 * falls back to the program's embedded web assets. Each page is its title, a shared style,
 * optional markup and, when a script is given, one script tag holding the shared helpers followed
 * by that scenario. The scripts drive the application through its bridge and send what they see
 * back with the test_report command. Each script ends the run itself by quitting, exiting or
 * closing. The pages are made once, on first use, and shared by every later request.
 */
#include "tests/desktop/window_app/test_pages.h"

#include <map>
#include <string>

#include "config/assets/asset_server.h"
#include "config/assets/embedded_web.h"

namespace mirelon::test {
namespace {

// The background is the colour the main scenario's probe waits for: #3a7bd5 is [58,123,213] in
// decimal, so changing one means changing the other.
constexpr std::string_view kStyle =
    "<style>html,body{margin:0;height:100%;background:#3a7bd5;color:white;font:20px sans-serif}</style>";

// Helpers every scenario page shares.
constexpr std::string_view kCommon = R"JS(
const M = window.__MIRELON__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const report = (o) => M.invoke('test_report', o);
async function attempt(f) { try { return { ok: await f() }; } catch (e) { return { error: String(e) }; } }
)JS";

// The main scenario: calls, raw bodies, errors, events, channels, shell
// commands, navigation and new windows, then a reload.
constexpr std::string_view kScenario = R"JS(
async function first() {
  const r = {};
  r.sync = await M.invoke('test_sync', { value: { a: [1, 'two', null] } });
  r.async = await M.invoke('test_async', { value: 42 });
  r.raw = Array.from(new Uint8Array(await M.invoke('test_raw', new Uint8Array([1, 2, 3]), { headers: { 'x-test': 'AB' } })));
  r.emptyRaw = Array.from(new Uint8Array(await M.invoke('test_raw', new Uint8Array([]), { headers: { 'x-test': '' } })));
  r.error = await attempt(() => M.invoke('test_error'));
  const event = new Promise((resolve) => { const stop = M.listen('test-event', (e) => { stop(); resolve(e.payload); }); });
  await M.invoke('test_emit', { name: 'test-event', payload: { x: 1, s: '<\/script>' } });
  r.event = await event;
  const got = [];
  let channel;
  const all = new Promise((resolve) => { channel = new M.Channel((m) => { got.push(m); if (got.length === 1000) resolve(); }); });
  await M.invoke('test_channel', { onEvent: channel, count: 1000 });
  await all;
  r.channelInOrder = got.every((m, i) => m === i);
  r.pathJoin = await attempt(() => M.invoke('plugin:path|join', {}));
  r.appHide = await attempt(() => M.invoke('plugin:app|app_hide', {}));
  r.name = await M.invoke('plugin:app|name');
  r.fromPath = await attempt(() => M.invoke('plugin:image|from_path', { path: '/etc/passwd' }));
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  const answer = await fetch('mirelon://localhost/__mirelon_call__/native_audio_supported',
                             { method: 'POST', headers: { 'x-mirelon-body': 'json' }, body: deep });
  r.deep = { status: answer.status, text: await answer.text() };
  r.supported = await M.invoke('native_audio_supported');
  r.before = location.href;
  location.href = 'https://example.org/away?token=secret';
  await sleep(300);
  // A person's clicks: a link to a new window, a button that opens one.
  const blank = document.createElement('a');
  blank.href = 'https://example.org/blank';
  blank.target = '_blank';
  blank.textContent = 'new window';
  blank.style = 'position:fixed;left:100px;top:100px;width:200px;height:50px;display:block;background:#000';
  document.body.append(blank);
  let opened = 'not clicked';
  const button = document.createElement('button');
  button.textContent = 'open';
  button.style = 'position:fixed;left:100px;top:200px;width:200px;height:50px';
  button.onclick = () => { opened = window.open('https://example.org/open'); };
  document.body.append(button);
  await sleep(100);
  await M.invoke('test_click', { x: 150, y: 125 });
  await sleep(300);
  await M.invoke('test_click', { x: 150, y: 225 });
  await sleep(300);
  r.opened = opened;
  location.href = 'mailto:someone@example.org';
  await sleep(300);
  r.after = location.href;
  const stale = new M.Channel(() => {});
  await M.invoke('test_keep_channel', { onEvent: stale });
  sessionStorage.setItem('stage', 'reloaded');
  await report(r);
  location.reload();
}
async function reloaded() {
  const r = {};
  r.stale = await M.invoke('test_send_kept');
  // The view paints a little after the page runs (later on a loaded
  // machine): look again until the page's colour shows, for up to 10 s.
  for (let i = 0; i < 50; i++) {
    r.probe = await M.invoke('test_probe');
    if (JSON.stringify(r.probe.pageColour) === '[58,123,213]') break;
    await sleep(200);
  }
  localStorage.setItem('kept', 'kept before quit');
  await report(r);
  await M.invoke('test_menu', { id: 'quit' });
}
(sessionStorage.getItem('stage') === 'reloaded' ? reloaded : first)().catch((e) => report({ failed: String(e) }));
)JS";

// The next start: what the last run kept, then a restart, then an exit
// with code 3.
constexpr std::string_view kNextStart = R"JS(
(async () => {
  if (!localStorage.getItem('restarted')) {
    localStorage.setItem('restarted', 'yes');
    await report({ kept: localStorage.getItem('kept') });
    await M.invoke('plugin:process|restart');
  } else {
    localStorage.removeItem('restarted');
    await report({ restarted: true });
    await M.invoke('plugin:process|exit', { code: 3 });
  }
})().catch((e) => report({ failed: String(e) }));
)JS";

// Hidden, then brought up by a second launch, then closed.
constexpr std::string_view kSecondLaunch = R"JS(
(async () => {
  await M.invoke('test_hide');
  await sleep(200);
  document.addEventListener('visibilitychange', async () => {
    if (document.visibilityState !== 'visible') return;
    await report({ presented: true });
    await M.invoke('test_close');
  });
  await report({ hidden: document.visibilityState });
})().catch((e) => report({ failed: String(e) }));
)JS";

// A long call: `seconds` from the page's query.
constexpr std::string_view kLongCall = R"JS(
(async () => {
  const seconds = Number(new URL(location.href).searchParams.get('seconds') || 1);
  const start = performance.now();
  const answer = await M.invoke('test_wait', { seconds });
  await report({ answer, seconds: Math.round((performance.now() - start) / 1000) });
  await M.invoke('plugin:process|exit', { code: 0 });
})().catch((e) => report({ failed: String(e) }));
)JS";

// A page whose web process the test application ends, each time it is
// loaded, with a call still open; the window gives up on the third end.
constexpr std::string_view kPageEnds = R"JS(
(async () => {
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  await report({ load: loads });
  M.invoke('test_wait', { seconds: 1 }).catch(() => {});
  await M.invoke('test_end_page');
})().catch((e) => report({ failed: String(e) }));
)JS";

// The engine's stream opened, then nothing until the test's tray host
// picks "Quit" in the tray's menu.
constexpr std::string_view kTrayQuit = R"JS(
(async () => {
  await M.invoke('native_warmup');
  await report({ engine: await M.invoke('test_engine') });
})().catch((e) => report({ failed: String(e) }));
)JS";

// A smoke test on any display: the window maps, a call is answered, the
// engine's stream opens, then "Exit" of the real menu bar quits.
constexpr std::string_view kSmoke = R"JS(
(async () => {
  const r = {};
  r.supported = await M.invoke('native_audio_supported');
  for (let i = 0; i < 50; i++) {
    r.probe = await M.invoke('test_probe');
    if (r.probe.mapped) break;
    await sleep(100);
  }
  await M.invoke('native_warmup');
  r.engine = await M.invoke('test_engine');
  await report(r);
  await M.invoke('test_activate_menu', { menu: 'Mirelon', item: '_Exit' });
})().catch((e) => report({ failed: String(e) }));
)JS";

// Forms that post to the command path, as markup that reached a page (a
// song's title shown as HTML, say) would: no script of their own, only a
// click or a submit. Each asks for something the test sees if it runs: the
// sign-in page of an origin named after the form opened in the browser, or
// the program's version shown in a frame.
constexpr std::string_view kFormPostMarkup = R"HTML(
<iframe name=frame></iframe>
<form id=in-frame method=post enctype=text/plain target=frame
      action="mirelon://localhost/__mirelon_call__/desktop_login">
<input name='{"webOrigin":"https://form-in-frame.invalid","challenge":"ab","state":"abcdef01","pad":"' value='"}'>
</form>
<iframe name=version-frame></iframe>
<form id=version method=post enctype=text/plain target=version-frame
      action="mirelon://localhost/__mirelon_call__/plugin%3Aapp%7Cversion">
<input name='{"pad":"' value='"}'>
</form>
<form id=new-window method=post enctype=text/plain target=_blank
      action="mirelon://localhost/__mirelon_call__/desktop_login">
<input name='{"webOrigin":"https://form-new-window.invalid","challenge":"ab","state":"abcdef01","pad":"' value='"}'>
<button style="position:fixed;left:100px;top:300px;width:200px;height:50px">post</button>
</form>
<form id=top method=post enctype=text/plain
      action="mirelon://localhost/__mirelon_call__/desktop_login">
<input name='{"webOrigin":"https://form-top.invalid","challenge":"ab","state":"abcdef01","pad":"' value='"}'>
</form>
)HTML";

// The forms above posted, into frames, a new window (a person's click) and
// the page itself, and fetches without the bridge's header; then the
// bridge's own calls, which still work.
constexpr std::string_view kFormPost = R"JS(
(async () => {
  const r = {};
  const login = (origin) => ({ webOrigin: origin, challenge: 'ab', state: 'abcdef01' });
  document.getElementById('in-frame').submit();
  document.getElementById('version').submit();
  await M.invoke('test_click', { x: 150, y: 325 });
  const call = 'mirelon://localhost/__mirelon_call__/desktop_login';
  const bare = await fetch(call, { method: 'POST',
                                   body: JSON.stringify(login('https://fetch-without-header.invalid')) });
  r.bare = { status: bare.status, text: await bare.text() };
  const forged = await fetch(call, { method: 'POST', headers: { 'x-mirelon-body': 'form' },
                                     body: JSON.stringify(login('https://fetch-other-kind.invalid')) });
  r.forged = { status: forged.status, text: await forged.text() };
  // A post that got through would have opened its page or filled its frame
  // by now.
  await sleep(1000);
  r.frames = [...document.querySelectorAll('iframe')].map((f) => ({
    href: f.contentWindow.location.href, text: f.contentDocument.body ? f.contentDocument.body.textContent : null }));
  r.version = await M.invoke('plugin:app|version');
  M.invoke('desktop_login', login('https://bridge.invalid')).catch(() => {});
  await report(r);
  document.getElementById('top').submit();
  await sleep(1000);
  // The bridge's sign-in opens its page from a worker: the count is final
  // once it has.
  for (let i = 0; i < 200 && (await M.invoke('test_opened')) < 1; i++) await sleep(50);
  await report({ stayed: location.href });
  await M.invoke('plugin:process|exit', { code: 0 });
})().catch((e) => report({ failed: String(e) }));
)JS";

// The helpers go first in the same script tag because each scenario calls M, sleep, report and
// attempt. The markup comes before the script, so the forms exist when the script looks them up by
// id.
std::string page(std::string_view title, std::string_view script, std::string_view markup = {}) {
  std::string html = "<!doctype html><html><head><meta charset=utf-8><title>";
  html.append(title);
  html.append("</title>");
  html.append(kStyle);
  html.append("</head><body><p>");
  // The title is written twice: as the document title and as a visible paragraph.
  html.append(title);
  html.append("</p>");
  html.append(markup);
  // With an empty script no script tag is written at all, so /index.html has neither helpers nor a
  // scenario and runs nothing.
  if (!script.empty()) {
    html.append("<script>");
    html.append(kCommon);
    html.append(script);
    html.append("</script>");
  }
  html.append("</body></html>");
  return html;
}

// The transparent comparator std::less<> lets find() take the string_view path without building a
// std::string.
const std::map<std::string, std::string, std::less<>>& pages() {
  // A function-local static, so the table is built once, on the first call, and C++11 makes that
  // construction thread-safe. /scenario.html reloads itself and uses sessionStorage to run its
  // second half. /next-start.html uses localStorage across a restart so that only its second run
  // exits with code 3. /page-ends.html counts its loads in sessionStorage.
  static const std::map<std::string, std::string, std::less<>> all = {
      {"/index.html", page("Mirelon test page", "")},
      {"/scenario.html", page("scenario", kScenario)},
      {"/next-start.html", page("next start", kNextStart)},
      {"/second-launch.html", page("second launch", kSecondLaunch)},
      {"/long-call.html", page("long call", kLongCall)},
      {"/page-ends.html", page("page ends", kPageEnds)},
      {"/tray-quit.html", page("tray quit", kTrayQuit)},
      {"/smoke.html", page("smoke", kSmoke)},
      {"/form-post.html", page("form post", kFormPost, kFormPostMarkup)},
  };
  return all;
}

}  // namespace

shell::AssetResponse serve_test_page(std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  if (path.starts_with("mirelon://localhost")) path.remove_prefix(19);
  if (path.empty() || path == "/") path = "/index.html";
  const auto it = pages().find(path);
  if (it == pages().end()) {
    // The provider and policy are built on the first miss only and kept for later ones; a path not
    // in the table is served from the program's own assets under the configured policy.
    static const config::AssetProvider embedded(config::embedded_web());
    static const config::ContentSecurityPolicy policy =
        config::ContentSecurityPolicy::parse(config::configured_policy_text());
    return config::serve_asset(embedded, policy, path);
  }
  // A test page gets only a type and a body here; unlike the embedded assets above, no policy is
  // applied to it.
  shell::AssetResponse response;
  response.content_type = "text/html";
  response.body.assign(it->second.begin(), it->second.end());
  return response;
}

}  // namespace mirelon::test
