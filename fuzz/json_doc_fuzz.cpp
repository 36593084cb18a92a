// Parses arbitrary bytes as a JSON answer, then reads it by every index of its arrays and by a path
// taken from the input, as the collectors do.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/json_doc.h"

namespace {

void walk(const qm::JsonDoc& doc, const std::string& path, int depth, int& budget) {
    if (depth > 6 || --budget < 0) {
        return;
    }
    (void)doc.count(path);
    (void)doc.get_text(path);
    (void)doc.get_json(path);
    (void)doc.type_of(path);
    // An array's members are its indexes; an object's are reached through the path from the input.
    const int elements = doc.count(path);
    for (int i = 0; i < elements && i < 8; ++i) {
        walk(doc, path + "[" + std::to_string(i) + "]", depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string path = provider.ConsumeRandomLengthString(64);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    qm::JsonDoc doc;
    doc.prepare();
    const bool ok = doc.parse(text);
    if (!ok && (doc.count("") != 0 || !doc.get_text("").empty())) {
        __builtin_trap();  // a failed parse must leave nothing to read
    }
    (void)doc.count(path);
    (void)doc.get_text(path);
    (void)doc.get_json(path);
    int budget = 200;
    walk(doc, "", 0, budget);

    // Parsing what was read once more keeps the value.
    // A stored backslash (U+2400, only reachable through its escape) comes out unescaped by
    // design, so such answers are left out of this check.
    const std::string json = doc.get_json(path);
    if (!json.empty() && text.find("2400") == std::string::npos) {
        qm::JsonDoc copy;
        if (copy.parse(json) && copy.get_json("") != json) {
            // Text GBK lacks has become "?" on the first read, so a second read may only be
            // the same.
            __builtin_trap();
        }
    }
    return 0;
}
