#pragma once
// The platforms' stand-ins as the sandbox runs them. Each <platform>_standin.cpp ends with its own
// entry: the platform's runner name, the account its server accepts, the form of its sample ids,
// any other setting it needs, and how the stand-in is made, fed sample surveys and watched.
// sandbox_standins() lists the entries in the platforms' page order; the sandbox holds nothing per
// platform beyond what an entry says.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/setting_keys.h"
#include "sandbox/loopback_server.h"

namespace qm::sandbox {

// One sample survey, before a platform writes it in its own form (ids, currencies, markers).
struct SampleSurvey {
    std::string id;          // the platform's own id
    std::string name;        // UTF-8
    double price = 0;        // yuan, what the platform pays for one complete
    int quota = 0;           // completes still wanted
    int minutes = 0;         // length of the survey
    int incidence = 0;       // share of respondents who qualify, in percent
    std::string audience;    // UTF-8: who may answer
    std::string start_date;  // "2024-06-03"
};

// One account value, by the settings key of the page box it goes in. UTF-8.
struct AccountValue {
    FixedSettingKey key;
    std::string_view value;
};

// A setting written into 配置.ini as it is. UTF-8.
struct SettingValue {
    FixedSettingKey key;
    std::string_view value;
};

// Sample ids: prefix, then a number counting up from first. stream picks the platform's own
// sequence of numbers drawn from the sandbox's seed, so that each platform's samples stay what
// they are whatever the other platforms are.
struct SampleIdForm {
    std::string_view prefix;
    int first = 1;
    int stream = 0;
};

// What a request to a stand-in means to the sandbox.
enum class RequestRole {
    other,
    list,     // the request that starts reading a pass's surveys
    captcha,  // one that hands out a captcha picture
};

// A platform's stand-in as the sandbox holds it.
class HostedStandin {
public:
    virtual ~HostedStandin() = default;

    virtual LoopbackServer& server() = 0;
    virtual const LoopbackServer& server() const = 0;
    // 平台地址 keys besides the platform's own (which points at server()), with their addresses.
    virtual std::vector<std::pair<FixedSettingKey, std::string>> more_addresses() const { return {}; }
    // From now on the stand-in lists these surveys, written in the platform's own form.
    virtual void offer(const std::vector<SampleSurvey>& live) = 0;
    virtual RequestRole role(const RecordedRequest& request) const = 0;
    // The code the next captcha picture shows; only for stand-ins that hand out captchas.
    virtual void set_captcha_code(const std::string& /*code*/) {}
    // Only the most recent n requests are kept from now on, wherever the stand-in keeps them.
    virtual void keep_recent_requests(std::size_t n) = 0;
};

// The usual host: the stand-in S itself, reachable as such through Sandbox::standin<S>().
template <typename S>
class Hosted : public HostedStandin {
public:
    template <typename... Args>
    explicit Hosted(Args&&... args) : standin_(std::forward<Args>(args)...), server_(standin_.server()) {}

    S& standin() { return standin_; }
    LoopbackServer& server() override { return server_; }
    const LoopbackServer& server() const override { return server_; }
    // A stand-in that reads its requests keeps them in a log of its own besides its server's.
    void keep_recent_requests(std::size_t n) override {
        if constexpr (requires(S & s) { s.keep_recent_requests(n); }) {
            standin_.keep_recent_requests(n);
        } else {
            server_.keep_recent_requests(n);
        }
    }

protected:
    S standin_;

private:
    LoopbackServer& server_;
};

struct StandinEntry {
    std::string_view platform;  // the runner name ("tctask")
    SampleIdForm ids;
    std::span<const AccountValue> account;
    std::span<const SettingValue> settings;
    std::unique_ptr<HostedStandin> (*make)(const StandinEntry& entry) = nullptr;

    // nullptr when the account has no value for that box.
    const std::string_view* find_account(FixedSettingKey key) const;
    // That value, "" when there is none.
    std::string account_value(FixedSettingKey key) const;
};

// Every platform's entry, in the platforms' page order.
const std::vector<const StandinEntry*>& sandbox_standins();

// How the samples' numbers are written: "2.50"; "12", "2.5", "3.25" (the way a price is typed).
std::string two_decimals(double value);
std::string plain_number(double value);
// The digits of an id ("LJ2041" -> "2041"), and their number.
std::string number_of(const std::string& id);
int id_number(const SampleSurvey& survey);

}  // namespace qm::sandbox
