#pragma once
// One parsed JSON answer, read by path ('data[3].ProgramID', "['Offer_Name(SC)']", '[2].price').
// Texts in and out are UTF-8, holding only what GBK can hold (arriving text is reduced so). Parsing never runs code and
// no operation throws. Copies share the document; the last holder releases it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class JsonDoc;

// One value inside a parsed document (an element of a list, a member of it), read from where it
// is: reading a member of the i-th element costs the same for every i, with no path walked from
// the root. Keeps its document alive. An absent value (a missing member, null, a wrong index) is
// a handle too: it reads as nothing.
class JsonNode {
public:
    JsonNode() = default;
    JsonNode member(std::string_view name) const;
    JsonNode at(std::size_t index) const;
    // The elements of an array (0 for anything else).
    std::size_t size() const;
    // As JsonDoc::get_text and JsonDoc::type_of read the value at a path.
    std::string text() const;
    int type() const;

private:
    friend class JsonDoc;
    JsonNode(std::shared_ptr<const void> document, const void* value) : document_(std::move(document)), value_(value) {}
    std::shared_ptr<const void> document_;
    const void* value_ = nullptr;  // the document's own value, nullptr when absent
};

class JsonDoc {
public:
    JsonDoc();

    void prepare();
    bool parse(std::string_view text);
    // The same document parse(utf8_text) gives (characters GBK lacks read as "?"): the answer as it came.
    bool parse_utf8(std::string_view utf8_text);
    // The same, letting go of the answer's text before its parsed form is built: a long list is
    // never held three times over.
    bool parse_utf8_owned(std::string&& utf8_text);
    int count(std::string_view path) const;
    std::string get_text(std::string_view path, bool as_json = false) const;
    std::string get_json(std::string_view path) const;
    // 0: nothing there (or null), 1 boolean, 2 number, 4 object, 5 array, 6 text.
    int type_of(std::string_view path) const;
    // The value at path, as a handle to read it and what it holds.
    JsonNode node(std::string_view path) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qm
