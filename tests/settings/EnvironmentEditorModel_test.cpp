/*
 * Checks the form model behind creating and editing a browser environment: how stored records and
 * options seed it, how its fields turn into summaries and a saved result, and how a proxy test
 * runs. A case fills an options struct, builds a model through make, drives it with setters and
 * reads back the derived values. Proxy fields pass through one path, from raw text to an assembled
 * config, which saving, the notices and the test button then rely on. The proxy test cases share a
 * fixture whose hand-driven clock decides when an answer arrives, so a case must start the test
 * before it advances the scheduler. Expected texts are English because the base fixture pins the
 * interface language.
 */
#include "settings/EnvironmentEditorModel.hpp"

#include "platform/ManualScheduler.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qv {
namespace {

// Sets only the name. The id is whatever EnvWorkspace gives itself, and the cases that tell
// workspaces apart by id need those ids to differ.
EnvWorkspace workspace(const char* name) {
    EnvWorkspace ws;
    ws.name = name;
    return ws;
}

// Teal is deliberately neither the form's default blue nor a colour that the suggestion callbacks
// here return, so a model showing teal must have taken it from the record.
BrowserEnvironment environment() {
    BrowserEnvironment env;
    env.name = "Shop";
    env.color = EnvColor::teal;
    return env;
}

// A config that meets all the conditions for being saved: a real type, a host and a port in range.
// The cases copy it and spoil or extend single fields.
EnvProxyConfig usableProxy() {
    return EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080, .username = "", .password = ""};
}

// Setting options.editing is what puts the model in edit mode. onDelete gets an empty callback
// because canDelete() is false without one; a case that needs that clears it again.
EnvironmentEditorOptions editing(BrowserEnvironment env) {
    EnvironmentEditorOptions options;
    options.editing = std::move(env);
    options.onDelete = [] {};
    return options;
}

class EnvironmentEditorModelTest : public ::testing::Test {
protected:
    // Holds English for the lifetime of each test, since the expected strings below are compared
    // literally.
    test::LanguageScope english{InterfaceLanguage::en};
};

// ---- Reading the proxy fields ----------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, PortTextBecomesANumberLikeTheStandardIntegerParser) {
    struct Case {
        const char* text;
        // 64 bits wide because parsing does not check the port range: 65536 and -1 come through as
        // numbers, and it is the later usability check that rejects them.
        std::int64_t port;
    };
    // Unparsable text and a real zero both give 0, which is harmless as 0 is not a usable port.
    // One sign is accepted and surrounding white space is ignored, but the rest must be ASCII
    // digits to the end, so "80a" gives 0 and not 80. The largest 64-bit value still parses, while
    // the twenty-digit one overflows and gives 0 instead of being clamped.
    const Case cases[] = {
        {"8080", 8080},       {" 8080 ", 8080},   {"\t8080\n", 8080},  {"+8080", 8080},
        {"-1", -1},           {"-0", 0},          {"0", 0},            {"65536", 65536},
        {"", 0},              {"   ", 0},         {"abc", 0},          {"80a", 0},
        {"8 080", 0},         {"+", 0},           {"-", 0},            {"+-5", 0},
        {"++5", 0},           {"1e3", 0},         {"0x50", 0},         {"\u0663", 0},  // Arabic-Indic three
        {"99999999999999999999", 0},              {"9223372036854775807", 9223372036854775807LL},
        {"\u00A08080\u3000", 8080},  // no-break and ideographic spaces are white space too
    };
    for (const Case& c : cases) EXPECT_EQ(parsePortText(c.text), c.port) << '"' << c.text << '"';
}

TEST_F(EnvironmentEditorModelTest, AssembledProxyTrimsHostAndUserButKeepsThePasswordAsTyped) {
    auto model = EnvironmentEditorModel::make({});
    model->setProxyType(ProxyType::http);
    // The trailing U+2028 is a line separator, so trimming has to know Unicode white space and not
    // just the ASCII blanks.
    model->setProxyHost(" \n proxy.example.net\u2028 ");
    model->setProxyPortText(" +3128 ");
    model->setProxyUsername("\tbob ");
    // Spaces can be a genuine part of a password, so trimming here would silently change the
    // credentials; the expected config keeps all of them.
    model->setProxyPassword("  pa ss  ");
    const EnvProxyConfig expected{.type = ProxyType::http, .host = "proxy.example.net", .port = 3128,
                                  .username = "bob", .password = "  pa ss  "};
    EXPECT_EQ(model->assembledProxy(), expected);
    EXPECT_EQ(model->proxySummary(), "HTTP Proxy · proxy.example.net");
}

TEST_F(EnvironmentEditorModelTest, OnlyAUsableProxyIsSavedAndAnIncompleteOneIsFlagged) {
    struct Case {
        ProxyType type;
        const char* host;
        const char* port;
        bool saved;
    };
    // The port limits are probed from both sides: 1 and 65535 are saved, 0 and 65536 are not.
    // Colons need care, because a bare or bracketed IPv6 literal is a host, while "h:3128" is a
    // host with a port glued on and is refused. Inner white space, user info, a path, a query and
    // a scheme are refused too, whereas a non-ASCII host name is fine.
    const Case cases[] = {
        {ProxyType::http, "h", "8080", true},   {ProxyType::socks5, "h", "1", true},
        {ProxyType::http, "h", "65535", true},  {ProxyType::http, "h", "", false},
        {ProxyType::http, "h", "0", false},     {ProxyType::http, "h", "65536", false},
        {ProxyType::http, "h", "-80", false},   {ProxyType::http, "h", "port", false},
        {ProxyType::http, " \n", "8080", false}, {ProxyType::none, "h", "8080", false},
        // The Host field takes a host name or an address only.
        {ProxyType::socks5, "10.0.0.2", "1080", true},   {ProxyType::socks5, "::1", "1080", true},
        {ProxyType::socks5, "[2001:db8::1]", "1080", true}, {ProxyType::http, "прокси.example", "80", true},
        {ProxyType::http, "my proxy", "8080", false},    {ProxyType::http, "user@h", "8080", false},
        {ProxyType::http, "h/path", "8080", false},      {ProxyType::socks5, "socks5://h", "1080", false},
        {ProxyType::http, "h:3128", "8080", false},      {ProxyType::http, "h?x", "8080", false},
        {ProxyType::http, "h\tx", "8080", false},
    };
    for (const Case& c : cases) {
        auto model = EnvironmentEditorModel::make({});
        model->setProxyType(c.type);
        model->setProxyHost(c.host);
        model->setProxyPortText(c.port);
        const auto saved = model->saveValues().proxy;
        EXPECT_EQ(saved.has_value(), c.saved) << c.host << ":" << c.port;
        // A saved proxy must equal the assembled one, so saving cannot trim or parse differently
        // from what the proxy test is given.
        if (saved) {
            EXPECT_EQ(*saved, model->assembledProxy());
        }
        // A chosen type that will not be kept says so; "Direct" and usable proxies say nothing.
        EXPECT_EQ(model->incompleteProxyNotice().has_value(), c.type != ProxyType::none && !c.saved)
            << c.host << ":" << c.port;
    }
}

TEST_F(EnvironmentEditorModelTest, AHostWithMoreThanAHostInItSaysWhatToEnterAndCannotBeTested) {
    // The callback's answer is irrelevant as no test is started here. It has to be present because
    // canTestProxy() requires a callback as well as usable fields, and without it the later
    // EXPECT_TRUE would fail.
    auto model = EnvironmentEditorModel::make({.onTestProxy = [](EnvProxyConfig) -> Task<ProxyTestResult> {
        co_return ProxyTestResult{};
    }});
    model->setProxyType(ProxyType::socks5);
    model->setProxyPortText("1080");
    // The port is already valid at this point, so the notice can only be about the host.
    model->setProxyHost("socks5://proxy.example");
    ASSERT_TRUE(model->incompleteProxyNotice().has_value());
    EXPECT_NE(model->incompleteProxyNotice()->find("without a scheme"), std::string::npos);
    EXPECT_FALSE(model->canTestProxy());
    model->setProxyHost("proxy.example");
    EXPECT_FALSE(model->incompleteProxyNotice().has_value());
    EXPECT_TRUE(model->canTestProxy());
    // With a good host and no port the notice switches to the general wording, which shows that
    // the two causes are told apart.
    model->setProxyPortText("");
    EXPECT_NE(model->incompleteProxyNotice()->find("incomplete"), std::string::npos);
}

// ---- Summaries -------------------------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, ProxySummaryNamesTheTypeAndTheTrimmedHostOnly) {
    auto model = EnvironmentEditorModel::make({});
    // A new model has type none, which is summarised as "Off" whatever the other fields hold.
    EXPECT_EQ(model->proxySummary(), "Off");
    model->setProxyType(ProxyType::http);
    // A host of blanks is trimmed to nothing, so the separator dot must disappear along with it.
    model->setProxyHost("   ");
    EXPECT_EQ(model->proxySummary(), "HTTP Proxy");
    model->setProxyType(ProxyType::socks5);
    model->setProxyHost(" 10.0.0.2 ");
    model->setProxyPortText("1080");
    EXPECT_EQ(model->proxySummary(), "SOCKS5 Proxy · 10.0.0.2");

    // Overrides the fixture's English until the end of the test. The model was built under
    // English, so a changed summary proves the text is made at the time of the call and not
    // stored. Only inequality is checked, which leaves the translators free to reword.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    EXPECT_NE(model->proxySummary(), "SOCKS5 Proxy · 10.0.0.2");
    model->setProxyType(ProxyType::none);
    EXPECT_NE(model->proxySummary(), "Off");
}

TEST_F(EnvironmentEditorModelTest, NotesSummaryIsTheFirstNonEmptyLineOfAnyLineBreak) {
    struct Case {
        const char* note;
        const char* summary;
    };
    // Besides "\n" and "\r", line ends include vertical tab, form feed, U+0085, U+2028 and U+2029.
    // Empty lines are skipped: "\fb" splits into "" and "b", so the summary is "b", and a note
    // made only of breaks falls back to "None".
    const Case cases[] = {
        {"", "None"},
        {"\n\r\n", "None"},
        {"Amazon seller", "Amazon seller"},
        {"\n\n  first \nsecond", "  first "},  // shown unchanged, not trimmed
        {"a\vb", "a"},
        {"\fb", "b"},
        {"one\rtwo", "one"},
        {"x\u0085y", "x"},
        {"\u2028line", "line"},
        {"para\u2029next", "para"},
        {"Ünïcödé 注释\nrest", "Ünïcödé 注释"},
    };
    for (const Case& c : cases) {
        auto model = EnvironmentEditorModel::make({});
        model->setNote(c.note);
        EXPECT_EQ(model->notesSummary(), c.summary) << c.note;
    }
}

TEST_F(EnvironmentEditorModelTest, DeviceSummaryAndTitlesFollowTheModeAndDevice) {
    auto create = EnvironmentEditorModel::make({});
    EXPECT_EQ(create->titleText(), "New Isolated Environment");
    EXPECT_EQ(create->confirmButtonTitle(), "Create");
    EXPECT_EQ(create->deviceSummary(), "Desktop");
    // The preset matters to the summary only once the mode is mobile; until then it reads
    // "Desktop".
    create->setDeviceMode(DeviceMode::mobile);
    create->setMobilePreset(MobilePreset::iphoneSE);
    EXPECT_EQ(create->deviceSummary(), "iPhone SE (375\u00D7667)");

    auto edit = EnvironmentEditorModel::make(editing(environment()));
    EXPECT_EQ(edit->titleText(), "Edit Environment");
    EXPECT_EQ(edit->confirmButtonTitle(), "Save");
}

TEST_F(EnvironmentEditorModelTest, ResultLineTexts) {
    struct Case {
        ProxyTestResult result;
        const char* text;
    };
    // The location is added in brackets only when there is one. A success without an exit IP keeps
    // its trailing separator, so the third text really does end in a space. For failures, an empty
    // message counts the same as a missing one and gives the general text.
    const Case cases[] = {
        {{.isSuccess = true, .latencyMs = 42, .exitIP = "203.0.113.7", .location = "Berlin, DE"},
         "Connected · 42 ms · 203.0.113.7 (Berlin, DE)"},
        {{.isSuccess = true, .latencyMs = 7, .exitIP = "203.0.113.7"}, "Connected · 7 ms · 203.0.113.7"},
        {{.isSuccess = true, .latencyMs = 7}, "Connected · 7 ms · "},
        {{.isSuccess = false, .errorMessage = "HTTP 503"}, "HTTP 503"},
        {{.isSuccess = false}, "Proxy connection failed"},
        {{.isSuccess = false, .errorMessage = ""}, "Proxy connection failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(proxyTestResultText(c.result), c.text);
}

// ---- Seeding ---------------------------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, CreateSeedsTheWorkspaceAndItsSuggestedColour) {
    const std::vector<EnvWorkspace> workspaces = {workspace("Work"), workspace("Home")};
    std::vector<std::optional<Uuid>> asked;
    // Records each id it is asked about, so the loop can check the argument and the number of
    // calls. The vector is captured by reference and therefore has to be cleared for each case.
    auto suggest = [&asked](std::optional<Uuid> id) {
        asked.push_back(id);
        return EnvColor::orange;
    };

    struct Case {
        std::vector<EnvWorkspace> workspaces;
        std::optional<Uuid> defaultId;
        std::optional<Uuid> selected;
    };
    // The default id wins when given, otherwise the first workspace is selected, and with no
    // workspaces nothing is selected.
    const Case cases[] = {
        {workspaces, workspaces[1].id, workspaces[1].id},
        {workspaces, std::nullopt, workspaces[0].id},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        asked.clear();
        EnvironmentEditorOptions options;
        options.workspaces = c.workspaces;
        options.defaultWorkspaceId = c.defaultId;
        options.suggestColor = suggest;
        auto model = EnvironmentEditorModel::make(options);
        EXPECT_EQ(model->selectedWorkspaceId(), c.selected);
        // Exactly one question is expected, carrying the workspace that was just selected. The
        // selection must therefore be settled before the colour is asked for, and with no
        // workspace the callback is still asked, with an empty id.
        EXPECT_EQ(asked, std::vector<std::optional<Uuid>>{c.selected});
        // Orange is not the default, so seeing it proves the suggestion was used.
        EXPECT_EQ(model->color(), EnvColor::orange);
        EXPECT_FALSE(model->isEditMode());
        EXPECT_FALSE(model->canDelete());
    }

    // Everything else starts empty and collapsed.
    EnvironmentEditorOptions single;
    single.workspaces = {workspaces[0]};
    auto model = EnvironmentEditorModel::make(single);
    // No suggestColor is set here, so the colour falls back to blue. The remaining values are the
    // defaults of an untouched form.
    EXPECT_EQ(model->saveValues(), (EnvironmentEditorResult{.name = "", .color = EnvColor::blue, .note = "",
                                                            .deviceMode = DeviceMode::desktop,
                                                            .mobilePreset = MobilePreset::iphone15,
                                                            .workspaceId = workspaces[0].id,
                                                            .proxy = std::nullopt}));
    EXPECT_EQ(model->proxyType(), ProxyType::none);
    EXPECT_FALSE(model->showDevice() || model->showProxy() || model->showNotes());
    // One workspace leaves nothing to choose, so the picker is hidden.
    EXPECT_FALSE(model->showsWorkspacePicker());
    EXPECT_EQ(model->swatchColors().size(), 8u);
}

TEST_F(EnvironmentEditorModelTest, EditSeedsTheFormFromTheRecord) {
    const std::vector<EnvWorkspace> workspaces = {workspace("Work"), workspace("Home")};
    BrowserEnvironment env = environment();
    env.note = "Seller account";
    env.deviceMode = DeviceMode::mobile;
    env.mobilePreset = MobilePreset::iphoneProMax;
    env.workspaceId = workspaces[1].id;
    env.proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "h", .port = 3128, .username = "u",
                                     .password = "secret"};
    EnvironmentEditorOptions options = editing(env);
    options.workspaces = workspaces;
    // Fails the test if it is ever called: in edit mode the colour comes from the record, and a
    // suggestion could overwrite the user's earlier choice.
    options.suggestColor = [](std::optional<Uuid>) -> EnvColor {
        ADD_FAILURE() << "edit mode never asks for a colour";
        return EnvColor::red;
    };
    auto model = EnvironmentEditorModel::make(options);
    EXPECT_EQ(model->name(), "Shop");
    EXPECT_EQ(model->color(), EnvColor::teal);
    EXPECT_EQ(model->note(), "Seller account");
    EXPECT_EQ(model->deviceMode(), DeviceMode::mobile);
    EXPECT_EQ(model->mobilePreset(), MobilePreset::iphoneProMax);
    EXPECT_EQ(model->selectedWorkspaceId(), workspaces[1].id);
    EXPECT_EQ(model->proxyType(), ProxyType::http);
    EXPECT_EQ(model->proxyHost(), "h");
    // The stored number 3128 becomes field text, and saving parses that text again; the round trip
    // must not alter the proxy.
    EXPECT_EQ(model->proxyPortText(), "3128");
    EXPECT_EQ(model->proxyUsername(), "u");
    EXPECT_EQ(model->proxyPassword(), "secret");
    // Each section opens because the record has something in it: a mobile device, a usable proxy
    // and a note.
    EXPECT_TRUE(model->showDevice() && model->showProxy() && model->showNotes());
    EXPECT_TRUE(model->canDelete());
    // Saving untouched gives back what was stored.
    EXPECT_EQ(model->saveValues().proxy, env.proxyConfig);
}

TEST_F(EnvironmentEditorModelTest, EditWithoutAUsableProxyOrNoteStartsCollapsedAndEmpty) {
    // Besides no proxy at all, each config breaks one condition of usability: a blank host, port
    // 0, or type none. User name and password are filled in so the checks can show that they are
    // discarded as well.
    const std::optional<EnvProxyConfig> proxies[] = {
        std::nullopt,
        EnvProxyConfig{.type = ProxyType::http, .host = " ", .port = 8080, .username = "u", .password = "p"},
        EnvProxyConfig{.type = ProxyType::socks5, .host = "h", .port = 0, .username = "u", .password = "p"},
        EnvProxyConfig{.type = ProxyType::none, .host = "h", .port = 8080, .username = "u", .password = "p"},
    };
    for (const auto& proxy : proxies) {
        BrowserEnvironment env = environment();
        env.proxyConfig = proxy;
        auto model = EnvironmentEditorModel::make(editing(env));
        EXPECT_EQ(model->proxyType(), ProxyType::none);
        // The joined text is empty only if all four fields are, so one comparison covers them.
        EXPECT_EQ(model->proxyHost() + model->proxyPortText() + model->proxyUsername() + model->proxyPassword(), "");
        EXPECT_FALSE(model->showDevice() || model->showProxy() || model->showNotes());
        EXPECT_EQ(model->proxySummary(), "Off");
        EXPECT_EQ(model->saveValues().proxy, std::nullopt);
    }

    // Opened to edit the note: the Notes section is open although the note is empty.
    EnvironmentEditorOptions options = editing(environment());
    // The record's note is still empty, so only this flag can open the section.
    options.expandsNotes = true;
    EXPECT_TRUE(EnvironmentEditorModel::make(options)->showNotes());

    // Without a workspace of its own the first one is selected; with none there is none.
    options.workspaces = {workspace("A"), workspace("B")};
    EXPECT_EQ(EnvironmentEditorModel::make(options)->selectedWorkspaceId(), options.workspaces[0].id);
    options.workspaces.clear();
    EXPECT_EQ(EnvironmentEditorModel::make(options)->selectedWorkspaceId(), std::nullopt);
}

TEST_F(EnvironmentEditorModelTest, IndigoIsOfferedOnlyToAnEnvironmentThatHasIt) {
    const std::vector<EnvColor> offered = {EnvColor::red,  EnvColor::orange, EnvColor::yellow, EnvColor::green,
                                           EnvColor::teal, EnvColor::blue,   EnvColor::purple, EnvColor::pink};
    EXPECT_EQ(EnvironmentEditorModel::make({})->swatchColors(), offered);
    // The record here is teal, which is already among the eight, so editing alone adds no swatch.
    EXPECT_EQ(EnvironmentEditorModel::make(editing(environment()))->swatchColors(), offered);

    BrowserEnvironment env = environment();
    env.color = EnvColor::indigo;
    auto model = EnvironmentEditorModel::make(editing(env));
    std::vector<EnvColor> withIndigo = offered;
    // The extra swatch goes at the end, leaving the usual eight in their places.
    withIndigo.push_back(EnvColor::indigo);
    EXPECT_EQ(model->swatchColors(), withIndigo);
    EXPECT_EQ(model->saveValues().color, EnvColor::indigo);
    // Picking another colour keeps indigo on offer: the list follows the record, not the form.
    model->pickColor(EnvColor::red);
    EXPECT_EQ(model->swatchColors(), withIndigo);
}

// ---- Colour, workspace and height ------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, ColourFollowsTheWorkspaceUntilASwatchIsClicked) {
    const std::vector<EnvWorkspace> workspaces = {workspace("A"), workspace("B"), workspace("C")};
    // Keeps its own copy of the workspaces, and gives B and C distinct colours so that a change of
    // selection is visible. Workspace A, like no selection, falls through to blue.
    auto suggestion = [workspaces](std::optional<Uuid> id) {
        if (id == workspaces[1].id) return EnvColor::green;
        if (id == workspaces[2].id) return EnvColor::pink;
        return EnvColor::blue;
    };
    EnvironmentEditorOptions options;
    options.workspaces = workspaces;
    options.suggestColor = suggestion;
    auto model = EnvironmentEditorModel::make(options);
    EXPECT_EQ(model->color(), EnvColor::blue);
    model->setSelectedWorkspaceId(workspaces[1].id);
    EXPECT_EQ(model->color(), EnvColor::green);
    model->pickColor(EnvColor::yellow);
    EXPECT_TRUE(model->didPickColor());
    // The suggestion for C is pink, so yellow surviving shows that a click ends the following for
    // good.
    model->setSelectedWorkspaceId(workspaces[2].id);
    EXPECT_EQ(model->color(), EnvColor::yellow);
    EXPECT_EQ(model->saveValues().workspaceId, workspaces[2].id);

    // Picking the colour that was already suggested still stops the following.
    auto again = EnvironmentEditorModel::make(options);
    again->pickColor(EnvColor::blue);
    // Here too C would suggest pink. The model must therefore remember the click itself, and not
    // compare the current colour with the suggested one.
    again->setSelectedWorkspaceId(workspaces[2].id);
    EXPECT_EQ(again->color(), EnvColor::blue);

    // In edit mode a change of workspace never changes the colour.
    EnvironmentEditorOptions edit = editing(environment());
    edit.workspaces = workspaces;
    edit.suggestColor = suggestion;
    auto edited = EnvironmentEditorModel::make(edit);
    // No swatch was clicked in this model, so it is edit mode alone that keeps the colour teal
    // instead of pink.
    edited->setSelectedWorkspaceId(workspaces[2].id);
    EXPECT_EQ(edited->color(), EnvColor::teal);
}

// ---- Password re-entry -----------------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, PasswordReentryIsAskedOnlyForAStoredUserWithoutPassword) {
    struct Case {
        const char* what;
        std::optional<EnvProxyConfig> stored;
        const char* typed;
        bool needed;
    };
    // A stored user name with no password. The three configs below are copies of it with one field
    // changed, so each row isolates one condition.
    EnvProxyConfig synced = usableProxy();
    synced.username = "alice";
    EnvProxyConfig withPassword = synced;
    withPassword.password = "kept";
    EnvProxyConfig unusable = synced;
    unusable.port = 0;
    EnvProxyConfig blankUser = synced;
    blankUser.username = "  ";
    const Case cases[] = {
        {"user without password", synced, "", true},
        {"a password typed", synced, "new", false},
        {"password stored", withPassword, "", false},
        {"no user", usableProxy(), "", false},
        {"blank user", blankUser, "", false},
        {"unusable proxy", unusable, "", false},
        {"no proxy", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        BrowserEnvironment env = environment();
        env.proxyConfig = c.stored;
        auto model = EnvironmentEditorModel::make(editing(env));
        // Runs for all rows, so an empty value also wipes the password that was seeded from the
        // record. In the "password stored" row the form ends up without a password, yet re-entry
        // is not asked for, because the stored record had one.
        model->setProxyPassword(c.typed);
        EXPECT_EQ(model->needsProxyPasswordReentry(), c.needed) << c.what;
        // The placeholder must change together with the flag, as it is what tells the user to type
        // the password again.
        EXPECT_EQ(model->proxyPasswordPlaceholder(), c.needed ? "Re-enter on this computer" : "Password (optional)")
            << c.what;
    }

    // The record as opened decides, not the edited user name; create mode never asks.
    BrowserEnvironment env = environment();
    env.proxyConfig = synced;
    auto model = EnvironmentEditorModel::make(editing(env));
    model->setProxyUsername("");
    // The stored user name "alice" still counts although the field is now empty.
    EXPECT_TRUE(model->needsProxyPasswordReentry());
    auto created = EnvironmentEditorModel::make({});
    created->setProxyType(ProxyType::http);
    created->setProxyHost("h");
    created->setProxyPortText("1");
    // The same user without a password as in the edit case, but there is no stored record here, so
    // nothing needs re-entering.
    created->setProxyUsername("alice");
    EXPECT_FALSE(created->needsProxyPasswordReentry());
}

// ---- Save and delete -------------------------------------------------------------------------

TEST_F(EnvironmentEditorModelTest, SaveHandsTheFormAsTypedAndDirectRemovesAStoredProxy) {
    BrowserEnvironment env = environment();
    env.proxyConfig = usableProxy();
    auto model = EnvironmentEditorModel::make(editing(env));
    // The model neither trims nor rejects a blank name, so a caller receives exactly what was
    // typed and has to deal with blanks itself.
    model->setName("  ");
    model->setNote(" line one\n");
    model->setShowProxy(false);  // the proxy is taken from the fields whether shown or not
    EXPECT_EQ(model->saveValues().name, "  ");
    EXPECT_EQ(model->saveValues().note, " line one\n");
    EXPECT_EQ(model->saveValues().proxy, usableProxy());
    // Saving gives no proxy at all for type none, instead of a config of that type.
    model->setProxyType(ProxyType::none);
    EXPECT_EQ(model->saveValues().proxy, std::nullopt);
    // The fields keep their text: choosing the type again brings the same proxy back.
    model->setProxyType(ProxyType::socks5);
    EXPECT_EQ(model->saveValues().proxy, usableProxy());
}

TEST_F(EnvironmentEditorModelTest, DeleteConfirmationNamesTheStoredName) {
    auto model = EnvironmentEditorModel::make(editing(environment()));
    // The title must name the environment as the user knows it from the record, since the new name
    // has not been saved.
    model->setName("Renamed");
    EXPECT_EQ(model->deleteConfirmationTitle(), "Delete environment \"Shop\"?");
    EnvironmentEditorOptions withoutDelete = editing(environment());
    // Edit mode is not enough for deletion; the callback must be there too.
    withoutDelete.onDelete = nullptr;
    EXPECT_FALSE(EnvironmentEditorModel::make(withoutDelete)->canDelete());
}

// ---- The proxy test --------------------------------------------------------------------------

// A proxy test that answers when the manual clock has moved on by a second.
Task<ProxyTestResult> answerLater(ManualScheduler* scheduler, ProxyTestResult answer, bool fail) {
    // Suspends until the manual scheduler is advanced, so the caller gets back a task that is
    // still running. The scheduler is held by pointer and must outlive the task, while the answer
    // is the coroutine's own copy.
    co_await sleepFor(*scheduler, 1.0);
    // Thrown after the wait, so the error reaches the model through the awaited task and not from
    // the call that started it.
    if (fail) throw std::runtime_error("the test broke down");
    co_return answer;
}

// Supplies models with a usable proxy and a test that stays pending until the clock is moved. The
// callbacks capture the fixture, so they are valid only while the test case is running.
class ProxyTestRun : public EnvironmentEditorModelTest {
protected:
    std::shared_ptr<EnvironmentEditorModel> makeModel(bool fail = false) {
        EnvironmentEditorOptions options;
        options.onTestProxy = [this, fail](EnvProxyConfig config) {
            // Keeps the config exactly as the model passed it, so a case can count the runs and
            // inspect the values.
            tested.push_back(config);
            return answerLater(&scheduler, answer, fail);
        };
        auto model = EnvironmentEditorModel::make(options);
        model->setProxyType(ProxyType::socks5);
        // Blanks around the host and the password are there on purpose: the tested config must
        // have the first trimmed and the second intact.
        model->setProxyHost(" 10.0.0.2 ");
        model->setProxyPortText("1080");
        model->setProxyPassword(" pw ");
        return model;
    }

    // Must be declared before the scheduler, which is constructed from it; members are initialised
    // in order of declaration and destroyed in reverse.
    ManualClock clock;
    ManualScheduler scheduler{clock};
    ProxyTestResult answer{.isSuccess = true, .latencyMs = 12, .exitIP = "203.0.113.9"};
    std::vector<EnvProxyConfig> tested;
};

TEST_F(ProxyTestRun, RunsOnTheAssembledProxyAndShowsTheAnswer) {
    auto model = makeModel();
    int changes = 0;
    // Connected after makeModel() has filled the fields, so the setters' own notifications are not
    // counted.
    model->signalChanged().connect([&] { ++changes; });
    ASSERT_TRUE(model->canTestProxy());
    EXPECT_EQ(model->testButtonTitle(), "Test Proxy & Exit IP");
    model->runProxyTest();
    // The callback has been called by the time runProxyTest() returns; only its answer is still
    // outstanding.
    ASSERT_EQ(tested.size(), 1u);
    EXPECT_EQ(tested[0], model->assembledProxy());
    EXPECT_EQ(tested[0].host, "10.0.0.2");
    EXPECT_TRUE(model->isTestingProxy());
    EXPECT_FALSE(model->canTestProxy());
    EXPECT_EQ(model->testButtonTitle(), "Testing…");
    model->runProxyTest();  // a second click while one runs starts nothing
    EXPECT_EQ(tested.size(), 1u);

    // Moves the clock by the full second that answerLater waits for. The task resumes and the
    // model takes in the answer before advance() returns, so the checks can follow directly.
    scheduler.advance(1.0);
    EXPECT_FALSE(model->isTestingProxy());
    EXPECT_EQ(model->proxyTestResult(), answer);
    EXPECT_TRUE(model->canTestProxy());
    // The ignored second click must not notify either, or the count would be 3.
    EXPECT_EQ(changes, 2);  // started, finished

    // A new test hides the old result while it runs.
    model->runProxyTest();
    EXPECT_EQ(model->proxyTestResult(), std::nullopt);
    scheduler.advance(1.0);
    EXPECT_EQ(model->proxyTestResult(), answer);
}

TEST_F(ProxyTestRun, AnyEditOfAProxyFieldClearsTheShownResult) {
    // One edit for each of the five fields that make up the proxy config. A new proxy field needs
    // an entry here, or a stale result could stay on show next to values it was not obtained for.
    const std::vector<std::function<void(EnvironmentEditorModel&)>> edits = {
        [](EnvironmentEditorModel& m) { m.setProxyType(ProxyType::http); },
        [](EnvironmentEditorModel& m) { m.setProxyHost("10.0.0.3"); },
        [](EnvironmentEditorModel& m) { m.setProxyPortText("1081"); },
        [](EnvironmentEditorModel& m) { m.setProxyUsername("x"); },
        [](EnvironmentEditorModel& m) { m.setProxyPassword("other"); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each edit gets a fresh model with a result already showing, because the edit before it
        // has cleared its own.
        auto model = makeModel();
        model->runProxyTest();
        scheduler.advance(1.0);
        ASSERT_TRUE(model->proxyTestResult());
        // Neither the name nor folding the section changes what was tested, so the result must
        // survive both.
        model->setName("not a proxy field");
        model->setShowProxy(false);
        EXPECT_TRUE(model->proxyTestResult()) << i;
        edits[i](*model);
        EXPECT_EQ(model->proxyTestResult(), std::nullopt) << i;
    }
}

TEST_F(ProxyTestRun, AnAnswerForValuesChangedMeanwhileIsDropped) {
    auto model = makeModel();
    model->runProxyTest();
    // The running test was given the old host, so its answer no longer describes the form. The
    // answer is dropped, but the running state must still end, or the button would stay disabled.
    model->setProxyHost("10.0.0.3");
    scheduler.advance(1.0);
    EXPECT_FALSE(model->isTestingProxy());
    EXPECT_EQ(model->proxyTestResult(), std::nullopt);
    EXPECT_TRUE(model->canTestProxy());

    // Edits that come back to the tested proxy (or do not change it) keep the answer valid.
    model->runProxyTest();
    // The text differs but trims to the same host. Whether an answer still applies therefore
    // depends on the assembled proxy and not on the raw field text.
    model->setProxyHost("10.0.0.3  ");
    scheduler.advance(1.0);
    EXPECT_EQ(model->proxyTestResult(), answer);
}

TEST_F(ProxyTestRun, ATestThatBreaksDownIsAFailureAndAClosedEditorIsLeftAlone) {
    auto failing = makeModel(true);
    failing->runProxyTest();
    // The exception must not escape from advance(); it is turned into a failed result, whose line
    // uses the general text.
    scheduler.advance(1.0);
    ASSERT_TRUE(failing->proxyTestResult());
    EXPECT_FALSE(failing->proxyTestResult()->isSuccess);
    EXPECT_EQ(proxyTestResultText(*failing->proxyTestResult()), "Proxy connection failed");

    auto model = makeModel();
    bool notified = false;
    model->signalChanged().connect([&] { notified = true; });
    model->runProxyTest();
    // Starting the test has already notified once, so the flag is cleared to catch only what
    // happens after closing.
    notified = false;
    // Gives up the test's only reference while answerLater is still waiting. The waiting coroutine
    // uses its own copies and the fixture's scheduler, so it needs nothing from the model.
    model.reset();           // the editor closes while the test runs
    scheduler.advance(1.0);  // the answer arrives and finds nothing to update
    EXPECT_FALSE(notified);
}

TEST_F(ProxyTestRun, AnUnusableProxyOrAMissingTestCannotRun) {
    auto model = makeModel();
    model->setProxyPortText("");
    EXPECT_FALSE(model->canTestProxy());
    // Called although the button would be disabled: runProxyTest() has to check the condition
    // itself and must neither call the callback nor enter the running state.
    model->runProxyTest();
    EXPECT_TRUE(tested.empty());
    EXPECT_FALSE(model->isTestingProxy());

    // The opposite case: the fields are usable, but the options carry no onTestProxy.
    auto untestable = EnvironmentEditorModel::make({});
    untestable->setProxyType(ProxyType::http);
    untestable->setProxyHost("h");
    untestable->setProxyPortText("80");
    EXPECT_FALSE(untestable->canTestProxy());
}

}  // namespace
}  // namespace qv
