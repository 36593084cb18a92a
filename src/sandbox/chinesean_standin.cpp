#include "sandbox/chinesean_standin.h"

#include <array>
#include <cstdint>

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

// The size is also fixed elsewhere: captcha() accepts only the literal query w=52&h=20, and bmp_of
// writes no row padding, which holds only while width * 3 is a multiple of 4 (here 156).
constexpr int kImageWidth = 52;
constexpr int kImageHeight = 20;

// Where pixel (x, y) stands among the grey levels, which go row by row from the top.
std::size_t pixel_at(int x, int y) {
    // Row-major index: (4, 5) gives 5 * 52 + 4 = 264. With x = 0 it is the start of a row, and
    // with y = kImageHeight it is the size of the whole picture, 1040; callers use both.
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(kImageWidth) + static_cast<std::size_t>(x);
}

// 3 x 5 glyphs of the digits, one row of three bits per entry, top row first.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigitGlyphs{{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};
// Stands in for any character that is not a digit, so a fixed code with letters still shows one
// mark per character.
constexpr std::array<std::uint8_t, 5> kBoxGlyph{7, 7, 7, 7, 7};

// Grey levels, row by row from the top: the code drawn at twice the glyph size.
std::vector<std::uint8_t> captcha_pixels(std::string_view code) {
    // All pixels start white (255); the loops below only ever blacken.
    std::vector<std::uint8_t> pixels(pixel_at(0, kImageHeight), 255);
    for (std::size_t n = 0; n < code.size(); ++n) {
        // Characters start at x = 4, 16, 28 and 40. A fifth would start at 52 and end at 58, past
        // the edge, so drawing stops after four although login still compares the whole code.
        const int left = 4 + static_cast<int>(n) * 12;
        if (left + 6 > kImageWidth) {
            break;
        }
        const char c = code[n];
        const auto& glyph = (c >= '0' && c <= '9') ? kDigitGlyphs[static_cast<std::size_t>(c - '0')] : kBoxGlyph;
        for (int row = 0; row < 10; ++row) {
            for (int col = 0; col < 6; ++col) {
                // Halving row and col draws each glyph bit as a 2 x 2 block, and bit 2 is the
                // leftmost column. The second row of the digit 1 is 6, binary 110: columns 0 to 3
                // turn black, 4 and 5 stay white. Rows land on y = 5 to 14.
                if ((glyph[static_cast<std::size_t>(row / 2)] >> (2 - col / 2)) & 1) {
                    pixels[pixel_at(left + col, 5 + row)] = 0;
                }
            }
        }
    }
    return pixels;
}

// Most significant byte first, as PNG lengths, sizes and checksums and the zlib trailer require:
// 52 becomes 00 00 00 34.
void put_u32_be(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}
// Writes the low 16 bits only and drops the rest, which put_u32_le relies on for its two halves.
void put_u16_le(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Least significant byte first, as BMP headers want it: 3174 (hex 0C66) becomes 66 0C 00 00.
void put_u32_le(std::string& out, std::uint32_t v) {
    put_u16_le(out, v & 0xFFFF);
    put_u16_le(out, v >> 16);
}

// The CRC-32 that PNG uses, bit by bit with the reflected polynomial. 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is mixed in without a branch. The
// unsigned char cast keeps bytes from 0x80 up from being sign-extended into the upper bits.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

// The length counts the data alone, while the checksum covers the type and the data; mixing up the
// two makes readers reject the picture. An empty chunk such as IEND still carries its type and a
// checksum.
void put_png_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + std::string(data);
    out += typed;
    put_u32_be(out, crc32(typed));
}

// An 8-bit grey PNG whose image data is one stored (uncompressed) deflate block.
std::string png_of(const std::vector<std::uint8_t>& pixels) {
    // Becomes 20 rows of one filter byte and 52 pixels, 1060 bytes. That is well under the 65535 a
    // stored block can hold, so one block is enough; a much larger picture would need several.
    std::string raw;
    for (int y = 0; y < kImageHeight; ++y) {
        raw += '\0';  // filter: none
        raw.append(reinterpret_cast<const char*>(pixels.data()) + pixel_at(0, y), kImageWidth);
    }
    // Adler-32 of the uncompressed bytes, filter bytes included, which zlib expects after the
    // block. Both sums stay below 65521, so b fits the upper 16 bits when they are joined.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char ch : raw) {
        a = (a + static_cast<unsigned char>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    std::string zlib = "\x78\x01";
    zlib += '\x01';  // final block, stored
    // A stored block gives its length and then the complement of it, both little-endian: 1060 is
    // written 24 04 and then DB FB. Decoders refuse the block if the two do not match.
    put_u16_le(zlib, static_cast<std::uint32_t>(raw.size()));
    put_u16_le(zlib, static_cast<std::uint32_t>(~raw.size() & 0xFFFF));
    zlib += raw;
    put_u32_be(zlib, (b << 16) | a);

    std::string ihdr;
    put_u32_be(ihdr, kImageWidth);
    put_u32_be(ihdr, kImageHeight);
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after the first byte.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter set, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    put_png_chunk(png, "IHDR", ihdr);
    put_png_chunk(png, "IDAT", zlib);
    put_png_chunk(png, "IEND", "");
    return png;
}

// A 24-bit BMP, rows from the bottom (52 * 3 bytes a row needs no padding).
std::string bmp_of(const std::vector<std::uint8_t>& pixels) {
    // 52 * 3 * 20 = 3120 bytes of pixels. The headers before them take 14 + 40 = 54 bytes, which
    // is why 54 is both added to the file size and written as the offset of the pixel data.
    const std::uint32_t data_size = kImageWidth * 3 * kImageHeight;
    std::string bmp = "BM";
    put_u32_le(bmp, 54 + data_size);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 54);
    put_u32_le(bmp, 40);
    put_u32_le(bmp, kImageWidth);
    put_u32_le(bmp, kImageHeight);
    put_u16_le(bmp, 1);
    put_u16_le(bmp, 24);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, data_size);
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 0);
    // A positive height in the header means that the bottom row comes first; running y upwards
    // would turn the picture upside down.
    for (int y = kImageHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kImageWidth; ++x) {
            // The same level for blue, green and red makes the pixel grey.
            bmp.append(3, static_cast<char>(pixels[pixel_at(x, y)]));
        }
    }
    return bmp;
}

// Percent-encodes byte by byte, so a UTF-8 character becomes several escapes: é is %C3%A9, a space
// %20. Working on unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 up. join uses the
// result both in an address and as a cookie value, where a raw ; or & would cut the pid short.
std::string encode_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string page(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\r\n<html>\r\n<head><meta charset=\"utf-8\"><title>" + std::string(title) +
           "</title></head>\r\n<body>\r\n" + std::string(body) + "\r\n</body>\r\n</html>\r\n";
}

}  // namespace

std::string chinesean_program_list(const std::vector<ChineseanProgram>& programs) {
    std::string out = "{\"total\":" + std::to_string(programs.size()) + ",\"data\":[";
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const ChineseanProgram& p = programs[i];
        out += i == 0 ? "{" : ",{";
        out += "\"ProgramID\":" + json_number_or_string(p.id);
        out += ",\"Offer_Name(SC)\":" + json_string(p.name);
        out += ",\"Url\":" + json_string(p.url);
        out += ",\"Currencys\":[";
        for (std::size_t k = 0; k < p.currencies.size(); ++k) {
            out += k == 0 ? "{" : ",{";
            out += "\"Commission\":" + json_number_or_string(p.currencies[k].commission);
            out += ",\"Currency\":" + json_string(p.currencies[k].currency) + "}";
        }
        out += "],\"Description(SC)\":" + json_string(p.description);
        out += ",\"ProgramLogo\":" + json_string(p.logo) + "}";
    }
    out += "]}";
    return out;
}

std::string chinesean_captcha_image(std::string_view code, CaptchaFormat format) {
    const std::vector<std::uint8_t> pixels = captcha_pixels(code);
    return format == CaptchaFormat::png ? png_of(pixels) : bmp_of(pixels);
}

std::string chinesean_welcome_page(std::string_view account) {
    return page("中岸联盟 - 会员中心",
                "<div class=\"top\">欢迎您，" + std::string(account) +
                    "！ <a href=\"/affiliate/signOut.do\">退出</a></div>\r\n<div class=\"main\">我的网站</div>");
}

std::string chinesean_login_failed_page(std::string_view reason) {
    return page("中岸联盟 - 登录",
                "<div class=\"error\">" + std::string(reason) +
                    "</div>\r\n<form action=\"/affiliate/signIn_submit.do\" method=\"post\"></form>");
}

// The callback keeps this, so the object has to stay where it was built. It is registered in the
// body, when every member the handlers use already exists.
ChineseanStandin::ChineseanStandin(ChineseanAccount account)
    : account_(std::move(account)), programs_body_(chinesean_program_list({})) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void ChineseanStandin::use() const { write_setting(SettingKey::address_chinesean, base_url()); }

// Counts from the next request on. Sessions that are logged in stay so, since join looks at the
// session's login and at the website id, not at the name or password.
void ChineseanStandin::set_account(ChineseanAccount account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

ChineseanAccount ChineseanStandin::account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

void ChineseanStandin::set_captcha_code(std::string code) {
    std::lock_guard lock(mutex_);
    fixed_code_ = std::move(code);
}

// Relies on captcha() appending new sessions at the end. Empty before the first captcha request.
std::string ChineseanStandin::captcha_code() const {
    std::lock_guard lock(mutex_);
    return sessions_.empty() ? std::string() : sessions_.back().code;
}

void ChineseanStandin::set_captcha_format(CaptchaFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

// The JSON is built before the lock is taken, so requests wait only for the move.
void ChineseanStandin::set_programs(const std::vector<ChineseanProgram>& programs) {
    std::string body = chinesean_program_list(programs);
    std::lock_guard lock(mutex_);
    programs_body_ = std::move(body);
}

void ChineseanStandin::set_api_available(bool available) {
    std::lock_guard lock(mutex_);
    api_available_ = available;
}

// A failed login leaves the value as it was.
std::string ChineseanStandin::login_cookie() const {
    std::lock_guard lock(mutex_);
    return last_login_;
}

// The caller must already hold mutex_, which cannot be locked twice, and may use the pointer only
// while it holds it: adding or dropping sessions can move the elements. An empty cookie value
// matches no session, and the caller must expect nullptr.
ChineseanStandin::Session* ChineseanStandin::session_of(const Request& request) {
    const std::string id = request.cookie(kSessionCookie);
    for (Session& s : sessions_) {
        if (!id.empty() && s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

void ChineseanStandin::keep_every_request() {
    log_.keep_every_request();
    server_.keep_every_request();
}

void ChineseanStandin::keep_recent_requests(std::size_t n) {
    log_.keep_recent_requests(n);
    server_.keep_recent_requests(n);
}

// The endpoint is set before the handler runs so that the request is logged under it. The handler
// has finished, changes to the sessions included, before answers_ comes into play, so a scripted
// answer does not undo a session or login made here.
Reply ChineseanStandin::handle(const RecordedRequest& wire) {
    Request request(wire);
    Reply reply;
    if (wire.method == "GET" && wire.path == "/affiliate/code") {
        request.endpoint = Endpoint::captcha;
        reply = captcha(request);
    } else if (wire.method == "POST" && wire.path == "/affiliate/signIn_submit.do") {
        request.endpoint = Endpoint::login;
        reply = login(request);
    } else if (wire.method == "GET" && wire.path == "/api/programInfo.do") {
        request.endpoint = Endpoint::programs;
        reply = programs(request);
    } else if (wire.method == "GET" && wire.path == "/affiliate/joinprogram.do") {
        request.endpoint = Endpoint::join;
        // The two addresses a join redirects to, answered for any method. Elsewhere the method
        // counts: a GET of signIn_submit.do ends in the 404 below.
        reply = join(request);
    } else if (wire.path == "/affiliate/programDetail.do" || wire.path == "/affiliate/signIn.do") {
        request.endpoint = Endpoint::join_target;
        reply = utf8_reply(page("中岸联盟", "<div class=\"main\">" + wire.path + "</div>"));
    } else {
        request.endpoint = Endpoint::other;
        request.refusal = "no such address";
        reply = refusal_reply(404, request.refusal);
    }
    return log_and_answer(log_, answers_, std::move(request), std::move(reply));
}

// The query is compared as text, so h=20&w=52 is refused as well, and a refused request opens no
// session.
Reply ChineseanStandin::captcha(Request& request) {
    if (request.wire.query != "w=52&h=20") {
        request.refusal = "captcha query is not w=52&h=20";
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    Session session;
    session.id = fresh_token("CN");
    // Without a fixed code the counter moves on and yields a number from 1000 to 9999, always four
    // digits: the first is 1000 + (7919 + 3571) % 9000 = 3490, the second 2409. As 7919 shares no
    // factor with 9000, codes do not soon repeat. A fixed code leaves the counter alone.
    session.code = fixed_code_.empty() ? std::to_string(1000 + (++code_counter_ * 7919u + 3571u) % 9000u) : fixed_code_;
    // A copy goes into the list; the local session stays valid for the reply below whatever
    // keep_recent_sessions does to the list.
    sessions_.push_back(session);
    keep_recent_sessions(sessions_);
    return Reply{.headers = {{"Content-Type", format_ == CaptchaFormat::png ? "image/png" : "image/bmp"},
                             {"Cache-Control", "no-cache"},
                             set_cookie_header(kSessionCookie, session.id, "; HttpOnly")},
                 .body = chinesean_captcha_image(session.code, format_)};
}

// Tells two kinds of failure apart. A form of the wrong shape, including keys in another order,
// gets a 400; a well-formed one with a wrong value gets the login page with a reason, as a user
// would see it.
Reply ChineseanStandin::login(Request& request) {
    const std::vector<std::string> expected_keys{"username", "password", "verificationCode", "x", "y"};
    if (!carries_form(request.wire)) {
        request.refusal = "login body is not a form";
    } else if (field_keys(request.form) != expected_keys) {
        request.refusal = "login form keys are not username, password, verificationCode, x, y";
    } else if (request.form_field("x") != "56" || request.form_field("y") != "18") {
        request.refusal = "login form x, y are not 56, 18";
    }
    if (!request.refusal.empty()) {
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    Session* session = session_of(request);
    std::string failure;
    // The first failing check names the reason, so a wrong code hides a wrong password. The null
    // check must stay first because the next one reads the session.
    if (session == nullptr) {
        failure = "会话已过期，请刷新验证码";
    } else if (request.form_field("verificationCode") != session->code) {
        failure = "验证码错误";
    } else if (request.form_field("username") != account_.account ||
               request.form_field("password") != account_.password) {
        failure = "用户名或密码错误";
    }
    // Nothing in the session has changed at this point, so the client can post again with the same
    // code.
    if (!failure.empty()) {
        request.refusal = failure;
        return utf8_reply(chinesean_login_failed_page(failure));
    }
    // Logging in again on the same session replaces the value, and join then no longer accepts the
    // earlier cookie.
    session->login = fresh_token("U");
    last_login_ = session->login;
    request.logged_in = true;
    Reply reply = utf8_reply(chinesean_welcome_page(account_.account));
    reply.headers.push_back(set_cookie_header(kLoginCookie, session->login));
    return reply;
}

Reply ChineseanStandin::programs(Request& request) {
    const std::vector<std::string> expected_keys{"publisher", "password",    "websiteId",
                                                 "output",    "programType", "regionId"};
    if (field_keys(request.query) != expected_keys) {
        request.refusal = "program list keys are not publisher, password, websiteId, output, programType, regionId";
    } else if (request.query_field("output") != "json" || request.query_field("programType") != "cpa" ||
               request.query_field("regionId") != "168") {
        request.refusal = "program list is not output=json&programType=cpa&regionId=168";
    }
    if (!request.refusal.empty()) {
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    const char* error = nullptr;
    // The order decides the text: an empty website id is reported even when the password is wrong
    // too, and a wrong password even while the API is switched off.
    if (request.query_field("websiteId").empty()) {
        error = kChineseanMissingWebsiteId;
    } else if (request.query_field("publisher") != account_.account ||
               request.query_field("password") != account_.password) {
        error = kChineseanInvalidLogin;
    } else if (request.query_field("websiteId") != account_.website_id || !api_available_) {
        error = kChineseanApiNotAvailable;
    }
    if (error != nullptr) {
        request.refusal = error;
        return utf8_reply(error);
    }
    return utf8_reply(programs_body_, "application/json");
}

Reply ChineseanStandin::join(Request& request) {
    if (field_keys(request.query) != std::vector<std::string>{"wId", "pId"}) {
        request.refusal = "join keys are not wId, pId";
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    const Session* session = session_of(request);
    // The test for an empty login matters: a session that never logged in holds "", which an empty
    // cookie value would equal.
    request.logged_in = session != nullptr && !session->login.empty() && request.cookie(kLoginCookie) == session->login;
    const std::string pid = request.query_field("pId");
    Reply reply{.status = 302, .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
    if (!request.logged_in) {
        request.refusal = "join without a login";
        reply.headers.emplace_back("Location", base_url() + "/affiliate/signIn.do");
        return reply;
    }
    // A join for another website gets this same redirect; only the missing lastJoin cookie tells
    // the client that it did not count.
    reply.headers.emplace_back("Location", base_url() + "/affiliate/programDetail.do?pId=" + encode_value(pid));
    if (request.query_field("wId") != account_.website_id) {
        request.refusal = "join for a website that is not the account's";
        return reply;
    }
    reply.headers.push_back(set_cookie_header(kJoinCookie, encode_value(pid)));
    return reply;
}

// In the sandbox: a publisher account, prices in three currencies, captcha pictures as bitmaps.
namespace {

// The website id also stands in the wid of the tracking addresses that offer() builds; change both
// together.
constexpr AccountValue kSandboxAccount[] = {
    {SettingKey::chinesean_account, "sandbox_publisher"},
    {SettingKey::chinesean_password, "sandbox-pass"},
    {SettingKey::chinesean_website_id, "5001"},
};

class SandboxChinesean final : public Hosted<ChineseanStandin> {
public:
    using Hosted::Hosted;

    // Replaces the whole list with the live surveys. The currency follows the survey's number, so
    // the same survey keeps it from call to call: at a price of 12, number 1202 (remainder 2) is
    // listed at 12 / 6.0 = 2 USD, 1203 (remainder 3) at 12 / 0.8 = 15 HKD, and 1201 and 1204 stay
    // at 12 CNY.
    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<ChineseanProgram> programs;
        programs.reserve(live.size());
        for (const SampleSurvey& s : live) {
            ChineseanCurrency currency{plain_number(s.price), "CNY"};
            if (id_number(s) % 4 == 2) {
                currency = {two_decimals(s.price / 6.0), "USD"};
            } else if (id_number(s) % 4 == 3) {
                currency = {two_decimals(s.price / 0.8), "HKD"};
            }
            programs.push_back({.id = s.id,
                                .name = s.name,
                                .url = "https://track.chinesean.example/click?pid=" + s.id + "&wid=5001",
                                .currencies = {currency},
                                .description = s.audience + "，约" + std::to_string(s.minutes) + "分钟",
                                .logo = "https://img.chinesean.example/logo/" + s.id + ".png"});
        }
        standin_.set_programs(programs);
    }

    // Goes by the path alone; login and join both count as other.
    RequestRole role(const RecordedRequest& r) const override {
        if (r.path == "/affiliate/code") {
            return RequestRole::captcha;
        }
        return r.path == "/api/programInfo.do" ? RequestRole::list : RequestRole::other;
    }

    void set_captcha_code(const std::string& code) override { standin_.set_captcha_code(code); }
};

}  // namespace

// The entry is built at the first call and lives until the program ends, so callers may keep the
// reference.
const StandinEntry& chinesean_standin_entry() {
    static const StandinEntry entry{
        .platform = "chinesean",
        .ids = {.prefix = "", .first = 1201, .stream = 1},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            // Filled by position: account, password, website id. All three are strings, so a
            // swapped pair would still compile.
            auto hosted = std::make_unique<SandboxChinesean>(ChineseanAccount{
                e.account_value(SettingKey::chinesean_account), e.account_value(SettingKey::chinesean_password),
                e.account_value(SettingKey::chinesean_website_id)});
            hosted->standin().set_captcha_format(CaptchaFormat::bmp);
            return hosted;
        },
    };
    return entry;
}

}  // namespace qm::sandbox
