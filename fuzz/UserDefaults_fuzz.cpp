// Feeds arbitrary bytes as the content of "defaults.json" and of "keyring-profile", the small
// files beside the state. The defaults read every value without trouble, including the account
// record the account keeps there; a file that read as a JSON object is never set aside, and the
// first write keeps every value it held. The keyring profile always comes out as an identifier,
// the same one on every later start.

#include "FuzzSupport.hpp"
#include "account/AccountAPI.hpp"
#include "platform/Uuid.hpp"
#include "platform/UserDefaults.hpp"
#include "store/KeyringProfile.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

using qv::fuzz::require;

struct Folder {
    void empty() const {
        for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
    }
    void write(const fs::path& file, std::string_view bytes) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        require(out.good());
    }
    std::size_t entries() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(path)) count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
    qv::fuzz::TemporaryFolder scratch{"qv-fuzz-defaults-XXXXXX"};
    const fs::path& path = scratch.path();
};

// What the program reads of each value: every getter, and a whole number also as a double.
void readEveryValue(const qv::UserDefaults& defaults) {
    for (const auto& key : defaults.keys()) {
        require(defaults.contains(key));
        (void)defaults.getBool(key);
        (void)defaults.getString(key);
        (void)defaults.getStringList(key);
        require(defaults.getJson(key).has_value());
        if (const auto whole = defaults.getInt(key)) {
            const auto number = defaults.getDouble(key);
            require(number && static_cast<double>(*whole) == *number);
        }
    }
    // The account restores its user record from here and counts an unreadable one as none.
    if (auto stored = defaults.getJson("account.user")) {
        try {
            (void)stored->get<qv::AccountUser>();
        } catch (const nlohmann::json::exception&) {
        }
    }
}

void checkDefaults(const Folder& folder, std::string_view bytes) {
    folder.empty();
    const fs::path file = folder.path / "defaults.json";
    folder.write(file, bytes);

    qv::UserDefaults first(file);
    readEveryValue(first);
    // Read as it is, or set aside whole under another name.
    const bool keptAsRead = fs::exists(file);
    require(folder.entries() == 1);
    if (!keptAsRead) require(first.keys().empty());

    first.setBool("fuzz.written", true);
    qv::UserDefaults second(file);
    readEveryValue(second);
    // The written file reads back whole: nothing set aside, every value as it was.
    require(folder.entries() == (keptAsRead ? 1 : 2));
    require(second.keys() == first.keys());
    for (const auto& key : first.keys()) require(second.getJson(key) == first.getJson(key));
}

void checkKeyringProfile(const Folder& folder, std::string_view bytes) {
    folder.empty();
    folder.write(folder.path / qv::kKeyringProfileFileName, bytes);
    const std::string first = qv::keyringProfile(folder.path);
    const auto id = qv::Uuid::parse(first);
    require(id && id->toString() == first);
    require(qv::keyringProfile(folder.path) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkDefaults(folder, bytes);
    checkKeyringProfile(folder, bytes);
    return 0;
}
