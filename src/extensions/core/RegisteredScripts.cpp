/*
 * Keeps an extension's runtime content scripts in one list, scripts_, in the order they were
 * registered. JSON from a call goes through strings and patterns into read, which yields a
 * complete checked script or an error text. add and update collect such results apart from
 * scripts_ and store them once the whole call has passed, so a failed call changes nothing. toJson
 * turns a script back into a form read accepts, which lets kept and fromKept carry the list from
 * one session to the next. No two scripts in the list share an id, and update, remove and get find
 * scripts by it.
 */
#include "extensions/core/RegisteredScripts.hpp"

#include <algorithm>
#include <set>

namespace qv::qx {

using nlohmann::json;

namespace {

// documentIdle leaves the switch and shares the final return, so a value outside the three cases
// also reads as "document_idle".
const char* runAtName(RunAt when) {
    switch (when) {
    case RunAt::documentStart: return "document_start";
    case RunAt::documentEnd: return "document_end";
    case RunAt::documentIdle: break;
    }
    return "document_idle";
}

// The caller passes the finished error text as what, and it comes back unchanged when the value is
// not a list or holds a non-string. An empty list passes.
std::expected<std::vector<std::string>, std::string> strings(const json& value, const std::string& what) {
    if (!value.is_array() || !std::ranges::all_of(value, [](const json& item) { return item.is_string(); }))
        return std::unexpected(what);
    return value.get<std::vector<std::string>>();
}

// Stops at the first text that does not parse and names its place counted from 0: a bad second
// entry of matches is reported as matches[1].
std::expected<std::vector<MatchPattern>, std::string> patterns(const json& value, const std::string& id,
                                                                const std::string& key) {
    auto texts = strings(value, "Script with ID '" + id + "' has an invalid '" + key + "' list.");
    if (!texts) return std::unexpected(texts.error());
    std::vector<MatchPattern> list;
    for (size_t index = 0; index < texts->size(); ++index) {
        auto pattern = MatchPattern::parse((*texts)[index]);
        if (!pattern)
            return std::unexpected("Script with ID '" + id + "' has invalid value for " + key + "[" +
                                   std::to_string(index) + "]: Invalid url pattern '" + (*texts)[index] + "'");
        list.push_back(*pattern);
    }
    return list;
}

json patternTexts(const std::vector<MatchPattern>& list) {
    json texts = json::array();
    for (const MatchPattern& pattern : list) texts.push_back(pattern.string());
    return texts;
}

// The ids a filter names; none means every script.
std::optional<std::set<std::string>> filterIds(const json& filter) {
    // An empty ids list gives an empty set, not nullopt: get then returns no scripts and remove
    // takes none away, whereas nullopt selects the whole list.
    if (!filter.is_object() || !filter.contains("ids") || !filter["ids"].is_array()) return std::nullopt;
    std::set<std::string> ids;
    for (const json& id : filter["ids"])
        if (id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

}  // namespace

// Builds one script by laying the given fields over base, or over the defaults when base is null,
// and then checks the merged result. Absent and null fields both keep what was there, so an update
// of runAt alone leaves the matches and files as they were. Neither base nor scripts_ is changed
// here; the caller stores the result.
std::expected<RegisteredScript, std::string> RegisteredScripts::read(const json& object, const RegisteredScript* base) {
    if (!object.is_object() || !object.contains("id") || !object["id"].is_string())
        return std::unexpected("Each script needs an 'id'.");
    RegisteredScript made = base != nullptr ? *base : RegisteredScript{};
    made.id = object["id"].get<std::string>();
    const std::string& id = made.id;
    if (id.empty()) return std::unexpected("Script's ID must not be empty");
    if (id.front() == '_') return std::unexpected("Script's ID '" + id + "' must not start with '_'");
    // A given list replaces the target and is not appended to it: matches of [B] over a base with
    // [A] end as [B].
    for (const auto& [key, target] : {std::pair{"matches", &made.script.matches},
                                      std::pair{"excludeMatches", &made.script.excludeMatches}}) {
        if (!object.contains(key) || object[key].is_null()) continue;
        auto list = patterns(object[key], id, key);
        if (!list) return std::unexpected(list.error());
        *target = std::move(*list);
    }
    for (const auto& [key, target] : {std::pair{"js", &made.script.js}, std::pair{"css", &made.script.css}}) {
        if (!object.contains(key) || object[key].is_null()) continue;
        auto list = strings(object[key], "Script with ID '" + id + "' has an invalid '" + key + "' list.");
        if (!list) return std::unexpected(list.error());
        *target = std::move(*list);
    }
    if (auto frames = object.find("allFrames"); frames != object.end() && !frames->is_null()) {
        if (!frames->is_boolean()) return std::unexpected("Script with ID '" + id + "' has an invalid 'allFrames'.");
        made.script.allFrames = frames->get<bool>();
    }
    if (auto persist = object.find("persistAcrossSessions"); persist != object.end() && !persist->is_null()) {
        if (!persist->is_boolean())
            return std::unexpected("Script with ID '" + id + "' has an invalid 'persistAcrossSessions'.");
        made.persistAcrossSessions = persist->get<bool>();
    }
    if (auto when = object.find("runAt"); when != object.end() && !when->is_null()) {
        // A value that is not a string becomes empty text, which matches none of the names and so
        // ends in the error below.
        const std::string text = when->is_string() ? when->get<std::string>() : "";
        if (text == "document_start") made.script.runAt = RunAt::documentStart;
        else if (text == "document_end") made.script.runAt = RunAt::documentEnd;
        else if (text == "document_idle") made.script.runAt = RunAt::documentIdle;
        else return std::unexpected("Script with ID '" + id + "' has an invalid 'runAt'.");
    }
    if (auto world = object.find("world"); world != object.end() && !world->is_null()) {
        const std::string text = world->is_string() ? world->get<std::string>() : "";
        if (text != "ISOLATED" && text != "MAIN") return std::unexpected("Script with ID '" + id + "' has an invalid 'world'.");
        made.script.mainWorld = text == "MAIN";
    }
    // These checks run after the merge, so an update cannot empty a script: css given as [] is
    // refused when the base has no js, and accepted when it has.
    if (made.script.matches.empty()) return std::unexpected("Script with ID '" + id + "' must specify 'matches'.");
    if (made.script.js.empty() && made.script.css.empty())
        return std::unexpected("Script with ID '" + id + "' must specify at least one 'css' or 'js' file.");
    return made;
}

RegisteredScripts::Outcome RegisteredScripts::add(const json& scripts) {
    if (!scripts.is_array()) return std::unexpected("The scripts must be a list.");
    // Holds the new scripts until the last one has passed; an error before that drops them all.
    std::vector<RegisteredScript> added;
    for (const json& object : scripts) {
        auto script = read(object, nullptr);
        if (!script) return std::unexpected(script.error());
        auto same = [&](const RegisteredScript& other) { return other.id == script->id; };
        // An id has to be new against the stored scripts and also against the earlier ones of this
        // call, which are not in scripts_ yet.
        if (std::ranges::any_of(scripts_, same) || std::ranges::any_of(added, same))
            return std::unexpected("Duplicate script ID '" + script->id + "'");
        added.push_back(std::move(*script));
    }
    scripts_.insert(scripts_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return {};
}

RegisteredScripts::Outcome RegisteredScripts::update(const json& scripts) {
    if (!scripts.is_array()) return std::unexpected("The scripts must be a list.");
    // Changes go into a copy that replaces scripts_ at the end. A script is overwritten in its
    // place, so an update keeps the order of the list.
    std::vector<RegisteredScript> next = scripts_;
    std::set<std::string> seen;
    for (const json& object : scripts) {
        // Without a usable id this is empty text. read refuses empty ids, so none is stored and
        // the lookup below ends in the "does not exist" error.
        const std::string id = object.is_object() && object.contains("id") && object["id"].is_string()
                                   ? object["id"].get<std::string>()
                                   : "";
        auto existing = std::ranges::find(next, id, &RegisteredScript::id);
        if (existing == next.end())
            return std::unexpected("Script with ID '" + id + "' does not exist or is not fully registered");
        // A second entry for the same id is an error even if the two would change different
        // fields.
        if (!seen.insert(id).second) return std::unexpected("Duplicate script ID '" + id + "'");
        // The script as it stands is the base, so fields the call leaves out survive,
        // persistAcrossSessions among them.
        auto script = read(object, &*existing);
        if (!script) return std::unexpected(script.error());
        *existing = std::move(*script);
    }
    scripts_ = std::move(next);
    return {};
}

RegisteredScripts::Outcome RegisteredScripts::remove(const json& filter) {
    auto ids = filterIds(filter);
    if (!ids) {
        scripts_.clear();
        return {};
    }
    // The ids are all looked up before anything is erased, so a call that names one known and one
    // unknown id removes neither.
    for (const std::string& id : *ids)
        if (std::ranges::find(scripts_, id, &RegisteredScript::id) == scripts_.end())
            return std::unexpected("Nonexistent script ID '" + id + "'");
    std::erase_if(scripts_, [&](const RegisteredScript& script) { return ids->contains(script.id); });
    return {};
}

json RegisteredScripts::toJson(const RegisteredScript& registered) {
    const ContentScript& script = registered.script;
    json object = {{"id", registered.id},
                   {"matches", patternTexts(script.matches)},
                   {"allFrames", script.allFrames},
                   {"runAt", runAtName(script.runAt)},
                   {"world", script.mainWorld ? "MAIN" : "ISOLATED"},
                   {"persistAcrossSessions", registered.persistAcrossSessions},
                   {"matchOriginAsFallback", false}};
    // Empty lists are left out of the object, not written as [].
    if (!script.excludeMatches.empty()) object["excludeMatches"] = patternTexts(script.excludeMatches);
    if (!script.js.empty()) object["js"] = script.js;
    if (!script.css.empty()) object["css"] = script.css;
    return object;
}

// Scripts come in stored order, whatever the order of the ids. An id that matches nothing is
// passed over here, while remove treats it as an error.
json RegisteredScripts::get(const json& filter) const {
    const auto ids = filterIds(filter);
    json list = json::array();
    for (const RegisteredScript& script : scripts_)
        if (!ids || ids->contains(script.id)) list.push_back(toJson(script));
    return list;
}

// Works on raw input that read has not checked yet, so values of the wrong type are skipped and
// the error is left to add or update. A file named twice is listed once, at its first place: js
// [a, b] and css [c], followed by a script with js [b, d], give a, b, c, d.
std::vector<std::string> RegisteredScripts::filesNamed(const json& scripts) {
    std::vector<std::string> files;
    if (!scripts.is_array()) return files;
    for (const json& object : scripts)
        for (const char* key : {"js", "css"})
            if (object.is_object() && object.contains(key) && object[key].is_array())
                for (const json& file : object[key])
                    if (file.is_string() && std::ranges::find(files, file.get<std::string>()) == files.end())
                        files.push_back(file.get<std::string>());
    return files;
}

json RegisteredScripts::kept() const {
    json list = json::array();
    for (const RegisteredScript& script : scripts_)
        if (script.persistAcrossSessions) list.push_back(toJson(script));
    return list;
}

// Runs each entry through read with no base, so the rules for a new script apply again. An entry
// that fails, or repeats an id already taken, is dropped on its own and the rest still load. A
// value that is not a list gives no scripts.
RegisteredScripts RegisteredScripts::fromKept(const json& kept) {
    RegisteredScripts scripts;
    if (!kept.is_array()) return scripts;
    for (const json& object : kept)
        if (auto script = read(object, nullptr);
            script && std::ranges::find(scripts.scripts_, script->id, &RegisteredScript::id) == scripts.scripts_.end())
            scripts.scripts_.push_back(std::move(*script));
    return scripts;
}

}  // namespace qv::qx
