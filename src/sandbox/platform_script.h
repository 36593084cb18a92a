#pragma once
// What the survey platforms' stand-ins share: member values as a test writes them, the JSON text
// built from those values, reading a request's query, and the scripted part of an answer (a raw
// body, silence, an HTTP error, the answer to unknown credentials) that the server's threads read
// while a test changes it.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/loopback_server.h"

namespace qm::sandbox {

// One member's value as a test gives it. A plain text ("2.50") is sent as a JSON string;
// JsonField::number("2.50") is written out bare with its digits exactly as given (2.50 stays 2.50,
// which a JSON library would not keep); JsonField::raw takes any JSON text (true, null, an object);
// JsonField::absent() leaves the member out of its object.
struct JsonField {
    enum class Kind { text, bare, absent };

    JsonField() = default;
    JsonField(std::string value) : text(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    JsonField(const char* value) : text(value) {}             // NOLINT(google-explicit-constructor)
    static JsonField number(std::string digits) { return {Kind::bare, std::move(digits)}; }
    static JsonField raw(std::string json) { return {Kind::bare, std::move(json)}; }
    static JsonField absent() { return {Kind::absent, {}}; }

    Kind kind = Kind::text;
    std::string text;

private:
    JsonField(Kind k, std::string t) : kind(k), text(std::move(t)) {}
};

// A JSON string literal for a UTF-8 text (invalid sequences become U+FFFD).
std::string json_quote(std::string_view utf8);
// One JSON object with the members in the order given; absent members are left out.
std::string json_object(const std::vector<std::pair<std::string_view, JsonField>>& members);
// One JSON array of already written elements.
std::string json_array(const std::vector<std::string>& elements);

// The small HTML page a web server shows with an error status ("500 Internal Server Error").
std::string html_error_page(int status);

// The first value of key in a query, percent-decoded ('+' as a blank, as a form decoder reads it);
// nullopt when the key is not there. Keys are compared exactly, letter case included.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// Targets of every request the server received so far, in order.
std::vector<std::string> request_targets(const LoopbackServer& server);

// A 200 answer with a JSON body, and the 404 every stand-in gives for a path it does not serve.
Reply json_reply(std::string body);
Reply not_found_reply();
// An answer with this status and body, sent as JSON when the body starts like JSON, else as HTML.
Reply page_reply(int status, std::string utf8_body);

// The scripted part of one stand-in's answers, behind its own lock.
class PlatformScript {
public:
    // body: the answer to an accepted request; refusal: the answer to unknown credentials where
    // the platform answers those with one fixed reply.
    explicit PlatformScript(std::string body, Reply refusal = {});

    void set_body(std::string utf8_body);
    std::string body() const;
    void set_silent(bool silent);
    // Every request is answered with this status and page; status 0 ends it. An empty page gives
    // html_error_page(status).
    void set_http_error(int status, std::string html);
    void set_refusal(Reply reply);
    Reply refusal() const;

    // What every request gets before the stand-in looks at it: no answer while silent, the error
    // page while an HTTP error is set; nullopt otherwise.
    std::optional<Reply> preempt() const;

private:
    mutable std::mutex mutex_;
    std::string body_;
    Reply refusal_;
    bool silent_ = false;
    int error_status_ = 0;
    std::string error_page_;
};

}  // namespace qm::sandbox
