// The manifest's execution level (--elevation): the level attribute of
// requestedExecutionLevel in the stub's manifest, rewritten in place and
// read back for inspect.
#include "brandingparts.h"

namespace tvsfx {

namespace {

// Where the value of the level attribute of requestedExecutionLevel lies
// in the manifest text: [first, second).  (npos, npos) when it has none.
std::pair<std::size_t, std::size_t> LevelValue(const std::string& text) {
    // Both parts of the pair are npos when no quoted level value is found.
    const std::size_t none = std::string::npos;
    std::size_t element = text.find("<requestedExecutionLevel");
    if (element == none) return {none, none};
    std::size_t close = text.find('>', element);
    if (close == none) return {none, none};
    // Every "level" between the element name and its '>' is a candidate; the search is
    // case-sensitive, so the "Level" in the element's own name never matches.
    for (std::size_t at = text.find("level", element); at != none && at < close; at = text.find("level", at + 1)) {
        // A candidate must follow whitespace, so an attribute such as xlevel is passed over; at
        // lies past the element's '<', so at - 1 is in range.
        if (text[at - 1] != ' ' && text[at - 1] != '\t' && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        std::size_t p = at + 5;
        while (p < close && (text[p] == ' ' || text[p] == '\t')) ++p;
        // Blanks may stand around '='; a candidate followed by something else, such as levelX, is
        // skipped.
        if (p >= close || text[p] != '=') continue;
        ++p;
        while (p < close && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= close || (text[p] != '"' && text[p] != '\'')) continue;
        // The value ends at the next quote of the same kind as the opening one; a value whose
        // closing quote lies beyond the '>' gives no result at all.
        std::size_t end = text.find(text[p], p + 1);
        if (end == none || end > close) return {none, none};
        // For level="asInvoker" the pair spans just asInvoker, without the quotes.
        return {p + 1, end};
    }
    return {none, none};
}

}  // namespace

// Only these three exact spellings are accepted; any other text, including another case, gives
// nullopt.
std::optional<Elevation> ParseElevation(const std::string& option) {
    if (option == "as-invoker") return Elevation::AsInvoker;
    if (option == "highest") return Elevation::Highest;
    if (option == "admin") return Elevation::Admin;
    return std::nullopt;
}

// AsInvoker falls out of the switch, as would any value outside the three enumerators, and gets
// "asInvoker".
const char* ManifestLevel(Elevation e) {
    switch (e) {
        case Elevation::Highest: return "highestAvailable";
        case Elevation::Admin: return "requireAdministrator";
        case Elevation::AsInvoker: break;
    }
    return "asInvoker";
}

void SetExecutionLevel(std::vector<Resource>& res, Elevation e) {
    // Only the manifest resource with id 1 is edited.
    Resource* m = FindResource(res, RT_MANIFEST_TYPE, 1);
    if (!m) throw Error("the stub carries no manifest, so --elevation has nothing to set");
    std::string text(m->data.begin(), m->data.end());
    auto [first, last] = LevelValue(text);
    if (first == std::string::npos)
        throw Error("the stub's manifest has no requestedExecutionLevel with a level, so --elevation has "
                    "nothing to set");
    // Only the characters between the quotes are replaced, so the rest of the text stays byte for
    // byte; the resource grows or shrinks by the difference, e.g. asInvoker (9) to
    // requireAdministrator (20) adds 11 bytes.
    text.replace(first, last - first, ManifestLevel(e));
    m->data.assign(text.begin(), text.end());
}

// The value is returned as written, not mapped back to an Elevation, so inspect can show a level
// this tool does not set.
std::optional<std::string> ExecutionLevelOf(const Resource& manifest) {
    std::string text(manifest.data.begin(), manifest.data.end());
    auto [first, last] = LevelValue(text);
    if (first == std::string::npos) return std::nullopt;
    return text.substr(first, last - first);
}

}  // namespace tvsfx
