/*
 * Turns a parsed JSON release manifest into a ReleaseManifest and picks this platform's download
 * from it. parse_manifest reads the version (from "version", else "name"), optional notes and a
 * pub_date checked by rfc3339_date. It then either keeps the "platforms" object whole or reads the
 * top-level url and signature at once. download_for_platform later uses whichever of the two was
 * kept, looking up platform_key() in the object.
 */
#include "updates/manifest.hpp"
#include "result.hpp"

namespace hk::updates {
namespace {

using nlohmann::json;

// Example: a number under "notes" gives "invalid type for `notes`: number, expected a string".
std::string type_error(std::string_view key, const json& value, std::string_view expected) {
    return "invalid type for `" + std::string(key) + "`: " + value.type_name() + ", expected " +
           std::string(expected);
}

// A missing member and a JSON null both give an empty optional; only a present member that isn't a
// string is an error.
Result<std::optional<std::string>> optional_string(const json& obj, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return fail(type_error(key, *it, "a string"));
    return it->get<std::string>();
}

// Reads exactly `count` decimal digits at `pos`. It gives -1 when the text is too short or any
// character isn't a digit, which callers use as their single failure test. Example:
// digits("2024-05-07", 5, 2) gives 5.
int digits(std::string_view s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, which rfc3339_date checks before calling. February has 29 days in 2000
// and 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Both url and signature are required, and a null counts as missing.
Result<DownloadEntry> read_entry(const json& obj) {
    auto url = optional_string(obj, "url");
    if (!url) return error_of(url);
    if (!*url) return fail("the `url` field was not set on the updater response");
    auto signature = optional_string(obj, "signature");
    if (!signature) return error_of(signature);
    if (!*signature) {
        return fail(std::string("the `signature` field was not set on the updater response"));
    }
    return DownloadEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

// Walks the text by fixed positions: the date at 0-9, a separator at 10, the time at 11-18, an
// optional fraction, then Z or a ±hh:mm offset, with nothing after. Example:
// "2024-02-29T10:00:00.5+01:00" passes and gives "2024-02-29", while "2023-02-29T10:00:00Z" fails
// as day out of range.
Result<std::string> rfc3339_date(std::string_view s) {
    const int year = digits(s, 0, 4);
    if (year < 0 || s.size() < 10 || s[4] != '-' || s[7] != '-') {
        return fail("invalid date, expected YYYY-MM-DD");
    }
    const int month = digits(s, 5, 2);
    const int day = digits(s, 8, 2);
    if (month < 1 || month > 12) return fail("month out of range");
    if (day < 1 || day > days_in_month(year, month)) {
        return fail("day out of range");
    }
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
        return fail("missing time after the date");
    }
    const int hour = digits(s, 11, 2);
    const int minute = digits(s, 14, 2);
    const int second = digits(s, 17, 2);
    if (hour < 0 || minute < 0 || second < 0 || s.size() < 19 || s[13] != ':' || s[16] != ':') {
        return fail("invalid time, expected hh:mm:ss");
    }
    // A second of 60 is let through for a leap second.
    if (hour > 23 || minute > 59 || second > 60) {
        return fail("time component out of range");
    }
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return fail("invalid fraction of a second");
    }
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int off_hour = digits(s, pos + 1, 2);
        const int off_minute = digits(s, pos + 4, 2);
        // The offset's colon is read only after both digit pairs parsed, so the text is long
        // enough by then.
        if (off_hour < 0 || off_minute < 0 || s[pos + 3] != ':' || off_hour > 23 ||
            off_minute > 59) {
            return fail("invalid UTC offset");
        }
        pos += 6;
    } else {
        return fail("missing UTC offset");
    }
    if (pos != s.size()) return fail("trailing input");
    return std::string(s.substr(0, 10));
}

Result<ReleaseManifest> parse_manifest(const json& body) {
    if (!body.is_object()) return fail(type_error("release", body, "an object"));
    ReleaseManifest m;

    // "version" wins over "name" when both exist; key remembers which one was used so that errors
    // name it.
    auto it = body.find("version");
    std::string_view key = "version";
    if (it == body.end()) {
        it = body.find("name");
        key = "name";
    }
    if (it == body.end()) return fail("missing field `version`");
    if (!it->is_string()) return fail(type_error(key, *it, "a string"));
    std::string_view version_text = it->get_ref<const std::string&>();
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto version = SemVer::parse(version_text);
    if (!version) return fail("invalid value for `" + std::string(key) + "`: " + version.error());
    m.version = std::move(*version);

    auto notes = optional_string(body, "notes");
    if (!notes) return error_of(notes);
    m.notes = std::move(*notes);

    auto pub_date = optional_string(body, "pub_date");
    if (!pub_date) return error_of(pub_date);
    if (*pub_date) {
        auto date = rfc3339_date(**pub_date);
        if (!date) return fail("invalid value for `pub_date`: " + date.error());
        m.date = std::move(*date);
    }

    // A "platforms" member that is present and not null takes precedence: the top-level url and
    // signature are then not read and download stays empty. Each manifest that parses thus has
    // exactly one of platforms and download set, which download_for_platform relies on.
    if (const auto platforms = body.find("platforms");
        platforms != body.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return fail(type_error("platforms", *platforms, "an object"));
        }
        m.platforms = *platforms;
    } else {
        auto entry = read_entry(body);
        if (!entry) return error_of(entry);
        m.download = std::move(*entry);
    }
    return m;
}

// Chosen at compile time, so a build for any other architecture fails to compile.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
#error "unknown processor architecture"
#endif
}

// A top-level download, when set, serves every platform.
Result<DownloadEntry> download_for_platform(const ReleaseManifest& manifest) {
    if (manifest.download) return *manifest.download;
    const std::string key(platform_key());
    const auto entry = manifest.platforms->find(key);
    if (entry == manifest.platforms->end()) {
        return fail("None of the fallback platforms `[\"" + key +
                    "\"]` were found in the response `platforms` object");
    }
    if (!entry->is_object()) return fail(type_error(key, *entry, "an object"));
    return read_entry(*entry);
}

}  // namespace hk::updates
