// Frames as extensions see them, with extensions added through Settings › Extensions and real
// pages of two loopback sites: a page of one site frames a page of the other. The background
// hears each frame's navigation events in order under ids that agree with what its content
// scripts report as their sender, reaches each frame's content scripts by that id, and hears a
// refused load as an error. Tabs give their icon's address to extensions that may read them.

#include "extensions/PaneExtensionTest.hpp"
#include "extensions/WebKitExtensionEngine.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopUntil;

// What the background of these tests keeps: every navigation event, what a filtered listener
// heard, and the hellos of its content scripts with their senders.
constexpr const char* kRecorder = R"JS(
self.events = [];
for (const name of ['onBeforeNavigate', 'onCommitted', 'onDOMContentLoaded', 'onCompleted', 'onErrorOccurred'])
  chrome.webNavigation[name].addListener(details => self.events.push(Object.assign({name}, details)));
self.filtered = [];
chrome.webNavigation.onCommitted.addListener(details => self.filtered.push(details.url),
                                             {url: [{pathEquals: '/inner'}, {hostEquals: 'nowhere.invalid'}]});
self.hellos = [];
self.echoes = [];
chrome.runtime.onMessage.addListener((message, sender) => {
  if (message && message.hello) self.hellos.push({path: message.hello, frameId: sender.frameId, url: sender.url});
  if (message && message.echo) self.echoes.push(message.echo);
});
chrome.runtime.onConnect.addListener(port => {
  port.onMessage.addListener(message => port.postMessage(message + ' back'));
});
)JS";

// In every frame of both sites: it says hello, answers where it is, and echoes on a port.
constexpr const char* kContent = R"JS(
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  if (message === 'where') respond(location.pathname);
});
chrome.runtime.onConnect.addListener(port => {
  port.onMessage.addListener(message => port.postMessage(location.pathname + ':' + message));
});
chrome.runtime.sendMessage({hello: location.pathname});
// A port this frame opens answers here, not in another frame of the tab.
const own = chrome.runtime.connect();
own.onMessage.addListener(message => chrome.runtime.sendMessage({echo: location.pathname + ' got ' + message}));
own.postMessage('hi');
)JS";

// A loopback port nothing listens on.
int refusedPort() {
    // Binding to port 0 makes the kernel pick a free port, getsockname reads back which one, and
    // closing gives it up. As listen is never called, a connection to it is refused.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct leaves sin_port at 0, which is what asks the kernel to choose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname takes the buffer's size in here and writes the address's size back, so it cannot
    // be a constant.
    socklen_t size = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(socket);
    // The kernel stores the port in network byte order; without ntohs the number put into the
    // address would name another port on a little-endian machine.
    return ntohs(address.sin_port);
}

// Tests add extensions through add(), open pages with the base class's openTab, and read what the
// extension recorded by running scripts in its background page with inBackground().
class ExtensionFramesTest : public test::PaneExtensionTest {
protected:
    // The folder added through the pane; gives the new extension's id as the runtime knows it.
    std::string add(const json& manifest, const std::map<std::string, std::string>& files) {
        // A failed add gives an empty id, which callers assert against. On success the last entry
        // of the installed list is taken as the new extension, so the id has to be read before
        // another one is added.
        if (addFolder(manifest, files).empty()) return {};
        return ExtensionManager::uniqueIdentifier(manager->installed.get().back().id);
    }
    // `body` as an async function in the extension's background page, its answer as JSON.
    json inBackground(const std::string& id, const std::string& body) {
        WebKitWebView* view = fixture.engine->backgroundView(environment.id, id);
        // A missing page or answer comes back as a plain string, not as a test failure, so callers
        // can poll through the time before the background exists.
        if (view == nullptr) return "no background";
        const auto text = test::evaluate(view, body, true);
        // The body must return JSON text: String(true) arrives as "true" and parses to the boolean
        // true. Exceptions are off, so text such as "undefined" gives a discarded value that is
        // neither true nor an object, and polling goes on.
        return text ? json::parse(*text, nullptr, false) : json("no answer");
    }
    void serveFramingPages() {
        server.route("/inner", HttpTestServer::Response{200, "text/html", "<!doctype html><title>inner</title><p>inner"});
        server.route("/outer", HttpTestServer::Response{
                                   200, "text/html",
                                   "<!doctype html><title>outer</title><iframe src=\"" +
                                       server.urlOnHost("localhost", "/inner") + "\"></iframe>"});
    }
};

// Reduces events to their names in the order heard, so one comparison catches a missing, repeated
// or misplaced event.
json namesOf(const json& events) {
    json names = json::array();
    for (const json& event : events) names.push_back(event["name"]);
    return names;
}

TEST_F(ExtensionFramesTest, TheBackgroundHearsEachFramesNavigationInOrderAndReachesItsContentScripts) {
    // An assertion that fails inside start() leaves just that function; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(start());
    serveFramingPages();
    // The content script matches both hosts and runs in all frames, since without all_frames the
    // localhost iframe would send no hello and answer nothing.
    const std::string id = add({{"manifest_version", 2},
                                {"name", "Frames"},
                                {"version", "1"},
                                {"permissions", {"webNavigation"}},
                                {"background", {{"scripts", {"background.js"}}}},
                                {"content_scripts", json::array({{{"matches", {"http://127.0.0.1/*", "http://localhost/*"}},
                                                                  {"js", {"content.js"}},
                                                                  {"all_frames", true}}})}},
                               {{"background.js", kRecorder}, {"content.js", kContent}});
    ASSERT_FALSE(id.empty());
    // The background's listeners are there before the page comes.
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return String(Array.isArray(self.events));") == true; }, 20s));

    const std::string outer = server.url("/outer");
    const std::string inner = server.urlOnHost("localhost", "/inner");
    WebKitWebView* view = openTab(outer);
    ASSERT_NE(view, nullptr);
    // Events are cut down to the two pages because the start page's navigation is heard too.
    // Hellos and echoes are sorted, as the two frames may report in either order; events keep
    // their order, which is under test.
    const std::string heard = R"JS(
      return JSON.stringify({events: self.events.filter(e => e.url === OUTER || e.url === INNER),
                             filtered: self.filtered,
                             hellos: self.hellos.filter(h => h.path === '/outer' || h.path === '/inner')
                                                .sort((a, b) => a.path < b.path ? -1 : 1),
                             echoes: self.echoes.filter(e => !e.startsWith('/start')).sort()});)JS";
    // Puts the addresses into the script as quoted JSON strings. Each search starts from the
    // beginning again and still ends, because the inserted addresses do not contain the markers.
    auto withPages = [&](std::string script) {
        for (const auto& [marker, value] : {std::pair{"OUTER", outer}, std::pair{"INNER", inner}})
            for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker))
                script.replace(at, std::string(marker).size(), json(value).dump());
        return script;
    };
    json seen;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            seen = inBackground(id, withPages(heard));
            // The type is checked first because the "no background" string has no members to
            // index. Two hellos, two echoes and two completions mean that both frames have
            // finished everything compared below.
            return seen.is_object() && seen["hellos"].size() >= 2 && seen["echoes"].size() >= 2 &&
                   std::count_if(seen["events"].begin(), seen["events"].end(),
                                 [](const json& e) { return e["name"] == "onCompleted"; }) >= 2;
        },
        30s))
        << seen.dump(1);

    json top = json::array();
    json sub = json::array();
    // The script has already dropped other addresses, so whatever is not the outer page is the
    // inner one.
    for (const json& event : seen["events"]) (event["url"] == outer ? top : sub).push_back(event);
    const json order = {"onBeforeNavigate", "onCommitted", "onDOMContentLoaded", "onCompleted"};
    // Equality of the whole list also rules out repeated events and any onErrorOccurred.
    EXPECT_EQ(namesOf(top), order) << seen.dump(1);
    EXPECT_EQ(namesOf(sub), order) << seen.dump(1);
    // The expectations above do not stop the test, so this guards the access to the first element
    // on the next line.
    ASSERT_FALSE(sub.empty());
    const json subId = sub[0]["frameId"];
    ASSERT_TRUE(subId.is_number_integer());
    // 0 is the top frame's id, so a subframe needs a positive one.
    EXPECT_GT(subId.get<int>(), 0);
    // Null when no top event was heard, so that a failure already reported does not turn into an
    // access to an empty array.
    const json tabId = top.empty() ? json() : top[0]["tabId"];
    for (const json& event : top) {
        EXPECT_EQ(event["frameId"], 0);
        EXPECT_EQ(event["parentFrameId"], -1);
        EXPECT_EQ(event["tabId"], tabId);
        EXPECT_TRUE(event["timeStamp"].is_number());
    }
    for (const json& event : sub) {
        EXPECT_EQ(event["frameId"], subId) << "a frame keeps its id for its document";
        EXPECT_EQ(event["parentFrameId"], 0);
        EXPECT_EQ(event["tabId"], tabId);
    }
    // The frame comes while its parent loads: after the top's commit, before the top completes.
    auto at = [&](const json& events, const char* name) {
        // Gives the position, in the one shared list, of the named event for the frame that events
        // belongs to. An event that was not heard gives the list's size and so counts as later
        // than the rest.
        const json all = seen["events"];
        for (size_t index = 0; index < all.size(); ++index)
            if (all[index]["name"] == name && all[index]["frameId"] == events[0]["frameId"]) return index;
        return all.size();
    };
    // If the list starts with the top's onBeforeNavigate and onCommitted, followed by the frame's
    // onBeforeNavigate, this compares 1 with 2.
    EXPECT_LT(at(top, "onCommitted"), at(sub, "onBeforeNavigate"));
    EXPECT_LT(at(sub, "onCompleted"), at(top, "onCompleted"));
    // Each frame posts "hi" on its own port, the background answers "hi back", and the frame
    // reports that with its path. An answer delivered to the wrong frame would change one of the
    // two paths.
    EXPECT_EQ(seen["echoes"], json::array({"/inner got hi back", "/outer got hi back"}));
    // The listener's two filters are alternatives: /inner matches by path and nothing matches the
    // host, so the outer page and the start page stay out.
    EXPECT_EQ(seen["filtered"], json::array({inner})) << "a url filter lets through only what it names";

    // The content scripts' senders name the same frames, with their own addresses.
    EXPECT_EQ(seen["hellos"], json::array({{{"path", "/inner"}, {"frameId", subId}, {"url", inner}},
                                   {{"path", "/outer"}, {"frameId", 0}, {"url", outer}}}));

    // Each frame's content scripts are reached by its id, by message and by port; the frame
    // list agrees.
    const json reached = inBackground(id, "const tabId = " + tabId.dump() + ", frameId = " + subId.dump() + R"JS(;
      const echo = frame => new Promise(resolve => {
        const port = chrome.tabs.connect(tabId, {frameId: frame});
        port.onMessage.addListener(message => { resolve(message); port.disconnect(); });
        port.postMessage('ping');
      });
      const all = await chrome.webNavigation.getAllFrames({tabId});
      return JSON.stringify({
        top: await chrome.tabs.sendMessage(tabId, 'where', {frameId: 0}),
        sub: await chrome.tabs.sendMessage(tabId, 'where', {frameId}),
        anyFrame: await chrome.tabs.sendMessage(tabId, 'where'),
        missing: await chrome.tabs.sendMessage(tabId, 'where', {frameId: 9999}).then(() => 'answered', e => e.message),
        topPort: await echo(0),
        subPort: await echo(frameId),
        frames: all.map(f => [f.frameId, f.parentFrameId, f.url]),
        frame: await chrome.webNavigation.getFrame({tabId, frameId}).then(f => [f.parentFrameId, f.url]),
        noFrame: await chrome.webNavigation.getFrame({tabId, frameId: 9999}),
      });)JS");
    EXPECT_EQ(reached["top"], "/outer") << reached.dump(1);
    EXPECT_EQ(reached["sub"], "/inner") << reached.dump(1);
    // With no frame id the message goes to both frames and the first answer wins, so either path
    // is right.
    EXPECT_TRUE(reached["anyFrame"] == "/outer" || reached["anyFrame"] == "/inner") << reached.dump(1);
    // The script turns the rejection into its message; a frame that wrongly answered would give
    // "answered" instead.
    EXPECT_EQ(reached["missing"], "Could not establish connection. Receiving end does not exist.");
    // The content script puts its own path before what it receives, so "ping" comes back as
    // "/outer:ping" and shows which frame held the port.
    EXPECT_EQ(reached["topPort"], "/outer:ping");
    EXPECT_EQ(reached["subPort"], "/inner:ping");
    // Each entry is id, parent and address: the top frame has parent -1 and the iframe names 0, as
    // in the events.
    EXPECT_EQ(reached["frames"], json::array({json::array({0, -1, outer}), json::array({subId, 0, inner})}));
    EXPECT_EQ(reached["frame"], json::array({0, inner}));
    // An unknown frame resolves to null here, while sending a message to one is rejected.
    EXPECT_TRUE(reached["noFrame"].is_null()) << reached.dump(1);

    // A refused address: its start, then its error, and no commit.
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/nothing";
    // Loads in the same tab, so the failure is reported for its top frame, id 0 with parent -1.
    webkit_web_view_load_uri(view, refused.c_str());
    // The address goes in as a quoted JSON string. Events without an error give an empty string,
    // so both rows have four parts.
    const std::string failing = "return JSON.stringify(self.events.filter(e => e.url === " + json(refused).dump() +
                                ").map(e => [e.name, e.frameId, e.parentFrameId, e.error || '']));";
    json failed;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            failed = inBackground(id, failing);
            // Waiting for two events and then comparing the whole list also shows that no commit
            // came between the start and the error.
            return failed.is_array() && failed.size() >= 2;
        },
        20s))
        << failed.dump();
    EXPECT_EQ(failed, json::array({json::array({"onBeforeNavigate", 0, -1, ""}),
                                   json::array({"onErrorOccurred", 0, -1, "net::ERR_CONNECTION_REFUSED"})}));
}

// scripting names frames by the ids webNavigation gave them. The tab's frames are numbered
// for the whole environment, from before the extension came: a page with a frame of another
// site was open while another extension ran; then this one is added and the page reloaded. The
// subframe, which loads a second document, is reached under the id its commit carried.
TEST_F(ExtensionFramesTest, ScriptingNamesFramesByTheIdsNavigationEventsGave) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The page replaces itself once: without a query it goes to /inner?again, and there
    // location.search is set, so it stays. The frame thus commits two documents.
    server.route("/inner", HttpTestServer::Response{
                               200, "text/html",
                               "<!doctype html><title>inner</title><p>inner"
                               "<script>if (!location.search) location.replace('/inner?again');</script>"});
    server.route("/outer", HttpTestServer::Response{200, "text/html",
                                                    "<!doctype html><title>outer</title><iframe src=\"" +
                                                        server.urlOnHost("localhost", "/inner") + "\"></iframe>"});
    // The query sets the second document apart from the first, so a commit with this address
    // belongs to the replacement.
    const std::string again = server.urlOnHost("localhost", "/inner?again");
    // Both extensions run the same listener and differ in name and permissions, so what they hear
    // can be compared under the same script.
    auto recorder = [&](const char* name, json permissions) {
        return add({{"manifest_version", 2},
                    {"name", name},
                    {"version", "1"},
                    {"permissions", permissions},
                    {"background", {{"scripts", {"background.js"}}}}},
                   {{"background.js", "self.committed = [];\n"
                                      "chrome.webNavigation.onCommitted.addListener(d => self.committed.push(d));"}});
    };
    // The commit of the subframe's second document, as the extension heard it.
    auto committed = [&](const std::string& id) {
        json commit;
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                // find gives undefined until the commit is heard, and JSON.stringify of undefined
                // is not text; falling back to null keeps the answer parseable while the polling
                // goes on.
                commit = inBackground(id, "return JSON.stringify(self.committed.find(d => d.url === " +
                                              json(again).dump() + ") || null);");
                return commit.is_object();
            },
            30s))
            << commit.dump();
        return commit;
    };
    const std::string bystander = recorder("Bystander", {"webNavigation"});
    ASSERT_FALSE(bystander.empty());
    // The listener must be in place before the page opens, because a commit that came earlier
    // would not be recorded.
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(bystander, "return String(Array.isArray(self.committed));") == true; }, 20s));
    WebKitWebView* view = openTab(server.url("/outer"));
    ASSERT_NE(view, nullptr);
    // Waits until the subframe's second document has been heard, so the tab's frames already have
    // numbers when the next extension arrives.
    ASSERT_TRUE(committed(bystander).is_object());

    // Running scripts needs access to both hosts, since the tab's top frame and its subframe are
    // on different ones.
    const std::string id = recorder("Frame scripter", {"webNavigation", "scripting", "http://127.0.0.1/*", "http://localhost/*"});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return String(Array.isArray(self.committed));") == true; }, 20s));
    // The new extension missed the first load; the reload gives it commits of its own to take ids
    // from.
    webkit_web_view_reload(view);
    const json commit = committed(id);
    const json tabId = commit["tabId"];
    const json frameId = commit["frameId"];
    // The id must be a subframe's, or the script below would run in the top frame and prove
    // nothing about numbering.
    ASSERT_TRUE(frameId.is_number_integer() && frameId.get<int>() > 0) << commit.dump();

    // Declares both ids as constants in front of each script, which then uses them by the short
    // {tabId} form.
    const std::string prefix = "const tabId = " + tabId.dump() + ", frameId = " + frameId.dump() + ";\n";
    json ran;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            // A failure is caught and returned as a string, so the loop tries again until the
            // result is an array, and the last message is printed if it never is.
            ran = inBackground(id, prefix + R"JS(
              try {
                return JSON.stringify(await chrome.scripting.executeScript(
                    {target: {tabId, frameIds: [frameId]}, func: () => location.pathname + location.search}));
              } catch (error) {
                return JSON.stringify(error.message);
              })JS");
            return ran.is_array();
        },
        10s))
        << ran.dump();
    // The query in the result shows that the script ran in the frame's second document and not in
    // the one it replaced.
    EXPECT_EQ(ran, json::array({{{"frameId", frameId}, {"result", "/inner?again"}}}));
    // Every frame, under the ids getAllFrames lists.
    const json all = inBackground(id, prefix + R"JS(
      const results = await chrome.scripting.executeScript({target: {tabId, allFrames: true}, func: () => location.pathname});
      const frames = await chrome.webNavigation.getAllFrames({tabId});
      return JSON.stringify({results: results.map(r => [r.frameId, r.result]), frames: frames.map(f => f.frameId)});)JS");
    // This function returns the path without the query, so the same document reads "/inner" here.
    EXPECT_EQ(all["results"], json::array({json::array({0, "/outer"}), json::array({frameId, "/inner"})})) << all.dump();
    EXPECT_EQ(all["frames"], json::array({0, frameId})) << all.dump();
}

// The background no one sees may not ask for more permissions, not even in a listener of a
// message the runtime just handed it (which leaves the page marked as in the user's use).
TEST_F(ExtensionFramesTest, TheBackgroundMayNotAskForPermissionsAsAMessageReachesIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The permission is only optional, so it is not held after installing and the background
    // really has something to ask for.
    const std::string id = add({{"manifest_version", 2},
                                {"name", "Asking background"},
                                {"version", "1"},
                                {"optional_permissions", {"bookmarks"}},
                                {"background", {{"scripts", {"background.js"}}}},
                                {"content_scripts", json::array({{{"matches", {"http://127.0.0.1/*"}}, {"js", {"content.js"}}}})}},
                               {{"background.js", R"JS(
self.ready = true;
chrome.runtime.onMessage.addListener(message => {
  if (message !== 'ask') return;
  chrome.permissions.request({permissions: ['bookmarks']}).then(granted => { self.asked = String(granted); },
                                                              error => { self.asked = error.message; });
});
)JS"},
                                {"content.js", "chrome.runtime.sendMessage('ask');"}});
    ASSERT_FALSE(id.empty());
    // Until the script has run, self.ready is undefined, which is not JSON and so does not equal
    // true. Opening the page earlier could send the message before anyone listens.
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return String(self.ready);") == true; }, 20s));
    // Opening the page runs the content script, whose message makes the background ask.
    ASSERT_NE(openTab(server.url("/start")), nullptr);
    json asked;
    // Both outcomes are recorded as text, so a request that was wrongly granted ends the wait with
    // "true" and fails the comparison below rather than timing out.
    EXPECT_TRUE(runMainLoopUntil([&] { return (asked = inBackground(id, "return JSON.stringify(self.asked || null);")).is_string(); },
                                 20s))
        << asked.dump();
    EXPECT_EQ(asked, "This function must be called during a user gesture");
    // With no dialog on screen, the refusal came from the call itself and not from a prompt
    // someone could answer.
    EXPECT_EQ(test::shownMessageDialog(), nullptr) << "no prompt was shown";
}

// Version 2's chrome.extension in a background page and a content script.
TEST_F(ExtensionFramesTest, VersionTwosExtensionNamespaceAnswersAsItsPagesExpect) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = add({{"manifest_version", 2},
                                {"name", "Old style"},
                                {"version", "1"},
                                {"background", {{"scripts", {"background.js"}}}}},
                               {{"background.js", "self.ready = true;"}});
    ASSERT_FALSE(id.empty());
    // The view can exist before its script has run, which is why the script below checks
    // self.ready again.
    ASSERT_TRUE(runMainLoopUntil([&] { return fixture.engine->backgroundView(environment.id, id) != nullptr; }, 20s));
    // The address depends on the environment as well as the extension, so both ids go in.
    const std::string base = manager->baseURL(manager->installed.get().back().id, environment.id);
    json answer;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            // Answers "null" until the background is ready; that parses but is not an object, so
            // the loop asks again.
            answer = inBackground(id, R"JS(
              if (!self.ready) return 'null';
              return JSON.stringify({url: chrome.extension.getURL('/page.html'),
                                     same: chrome.extension.getURL('page.html') === chrome.runtime.getURL('page.html'),
                                     incognito: chrome.extension.inIncognitoContext,
                                     background: chrome.extension.getBackgroundPage() === window,
                                     onMessage: chrome.extension.onMessage === chrome.runtime.onMessage,
                                     views: typeof chrome.extension.getViews});)JS");
            return answer.is_object();
        },
        20s));
    // The leading slash in '/page.html' is not doubled when it is joined to the base.
    EXPECT_EQ(answer["url"], base + "/page.html");
    EXPECT_EQ(answer["same"], true);
    EXPECT_EQ(answer["incognito"], false);
    // Asked from within the background page, the call must give that page's own window, not a copy
    // or null.
    EXPECT_EQ(answer["background"], true);
    // Compares identity: both names lead to one event object, so a listener added through either
    // is the same registration.
    EXPECT_EQ(answer["onMessage"], true);
    EXPECT_EQ(answer["views"], "function") << "what is not offered fails as a call, not as a missing member";
}

// The address of the icon a page declares is part of its tab for an extension that may read
// the tab's address, and of no other's.
TEST_F(ExtensionFramesTest, ATabsIconAddressGoesOnlyToExtensionsThatMayReadTheTab) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The body is no real image on purpose: what is tested is the declared address, which must not
    // depend on the picture being decoded.
    server.route("/icon.png", HttpTestServer::Response{200, "image/png", "not really a picture"});
    server.route("/iconic", HttpTestServer::Response{
                                200, "text/html", "<!doctype html><title>iconic</title><link rel=icon href=/icon.png><p>x"});
    // Members that are missing become '' and 'none', so a tab whose details are withheld still
    // gives a row to compare.
    const std::string query = R"JS(
      const tabs = await new Promise(resolve => chrome.tabs.query({}, resolve));
      return JSON.stringify(tabs.map(tab => [tab.title || '', tab.favIconUrl || 'none']));)JS";
    auto background = [&](const char* name, json permissions) {
        json manifest = {{"manifest_version", 2},
                         {"name", name},
                         {"version", "1"},
                         {"background", {{"scripts", {"background.js"}}}}};
        // The key is left out when there is nothing to ask for, so the last extension's manifest
        // has no permissions at all.
        if (!permissions.empty()) manifest["permissions"] = permissions;
        return add(manifest, {{"background.js", "self.ready = true;"}});
    };
    // Three ways to stand towards the page: the tabs permission, access to its host, and neither.
    const std::string reader = background("Reader", {"tabs"});
    const std::string hosts = background("Hosts", {"http://127.0.0.1/*"});
    const std::string blind = background("Blind", json::array());
    ASSERT_FALSE(reader.empty() || hosts.empty() || blind.empty());
    ASSERT_NE(openTab(server.url("/iconic")), nullptr);
    // The page declares /icon.png relative to itself; extensions are expected to get the full
    // address.
    const json withIcon = json::array({"iconic", server.url("/icon.png")});
    json seen;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            seen = inBackground(reader, query);
            // The icon's address may arrive after the title, so the wait is for the complete pair
            // and not for the tab alone.
            return seen.is_array() && std::find(seen.begin(), seen.end(), withIcon) != seen.end();
        },
        20s))
        << seen.dump();
    EXPECT_EQ(seen.size(), 2u) << "the start page declares no icon: " << seen.dump();
    // Asked once without polling, because the reader has already seen the icon and it is therefore
    // known to the browser.
    const json byHost = inBackground(hosts, query);
    EXPECT_NE(std::find(byHost.begin(), byHost.end(), withIcon), byHost.end()) << byHost.dump();
    // Coming after the icon was seen, "none" means withheld and not merely too early. Both tabs
    // are still listed, so the extension learns how many there are but nothing about them.
    EXPECT_EQ(inBackground(blind, query), json::array({json::array({"", "none"}), json::array({"", "none"})}));
}

}  // namespace
}  // namespace qv
