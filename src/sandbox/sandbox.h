#pragma once
// The sandbox: the operator's website and all ten survey platforms on loopback, inside this
// process, each with its account and a dozen sample surveys in Chinese, so that the program can be
// tried without any account (quenmarkv --sandbox) and tested against every platform at once.
//
//   qm::sandbox::Sandbox sandbox;          // every server on a free 127.0.0.1 port
//   sandbox.trust_certificate();           // chinesean speaks HTTPS with its own certificate
//   sandbox.write_settings(dir);           // dir becomes the data directory; 配置.ini points at the servers
//   ... run collectors ...
//   sandbox.advance();                     // the surveys change as they do between two passes
//
// The samples follow from the seed alone: two sandboxes with one seed offer the same surveys, step
// after step. Each step some surveys vanish, new ones appear (now and then one that had vanished
// comes back), and quotas move.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/standin_registry.h"
#include "sandbox/website_standin.h"

namespace qm::sandbox {

struct SandboxOptions {
    std::uint64_t seed = 1;
    // Each platform's surveys take one step by themselves whenever its list is asked for, from
    // the second time on (the first list shows the starting sample): what a person trying the
    // program sees from pass to pass.
    bool advance_on_list = false;
};

class Sandbox {
public:
    explicit Sandbox(SandboxOptions options = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The ten platforms by their runner names ("tctask"), in the platforms' page order.
    static const std::vector<std::string>& platforms();

    // Makes this process's HTTP layer trust the certificate of the one platform server that speaks
    // HTTPS (chinesean's), and only it.
    void trust_certificate() const;
    // That certificate as a PEM file: what a program run as a subprocess gets as SSL_CERT_FILE.
    const std::filesystem::path& ca_file() const;

    // Sets this process's data directory to data_dir and writes 配置.ini there (GBK, secrets
    // protected, as the program writes it): every 平台地址 pointing at these servers, the website's
    // domain and key, each platform's account in the section and key its page's boxes are kept in,
    // a website category per platform, and the naming and pricing that make titles and prices
    // look as an operator's do. False when a setting could not be written.
    bool write_settings(const std::filesystem::path& data_dir) const;

    // One step of every platform's surveys, or of one platform's ("tctask").
    void advance();
    void advance(std::string_view platform);
    // What the platform offers now.
    std::vector<SampleSurvey> surveys(std::string_view platform) const;

    // Called with the code of every captcha picture the chinesean server hands out, before the
    // picture leaves (a terminal user is told the code the picture shows).
    void set_captcha_listener(std::function<void(const std::string& code)> listener);

    // "http://127.0.0.1:PORT/": the website's page of the tasks it holds.
    std::string website_url() const;
    // The website's communication key.
    const std::string& site_key() const { return website_.key(); }

    WebsiteStandin& website() { return website_; }
    // A platform's stand-in by its type: sandbox.standin<TctaskStandin>().
    template <typename S>
    S& standin() {
        for (auto& [name, platform] : platforms_) {
            if (auto* hosted = dynamic_cast<Hosted<S>*>(platform.standin.get())) {
                return hosted->standin();
            }
        }
        throw std::out_of_range("the sandbox runs no stand-in of that type");
    }

    // Deterministic numbers from a seed (the same on every machine and library).
    class Random {
    public:
        explicit Random(std::uint64_t seed) : state_(seed) {}
        std::uint64_t next();
        int below(int n);                // 0 .. n-1
        int between(int low, int high);  // low .. high

    private:
        std::uint64_t state_;
    };

private:
    struct Samples {
        Random random{0};
        std::vector<SampleSurvey> live;
        std::vector<SampleSurvey> gone;
        int next_id = 0;
        int list_requests = 0;
    };
    // A platform as the sandbox runs it. Its server's observer reaches this alone (and the state
    // under mutex_), never the map around it.
    struct Platform {
        const StandinEntry* entry = nullptr;
        Samples samples;                         // under mutex_
        std::unique_ptr<HostedStandin> standin;  // last: its threads stop before the samples go
    };

    void step(Platform& platform);   // under mutex_
    void offer(Platform& platform);  // under mutex_
    void watch_requests(Platform& platform);
    void list_requested(Platform& platform);
    void captcha_requested(Platform& platform);
    const HostedStandin* https_standin() const;
    // Steps of write_settings: each stand-in's address (and its further addresses), and each input
    // a platform's collector needs, where its page keeps it. False when one could not be written.
    bool write_addresses() const;
    bool write_accounts() const;

    SandboxOptions options_;
    mutable std::mutex mutex_;
    Random codes_{0};
    std::function<void(const std::string&)> captcha_listener_;

    // Last: their threads stop before the state above goes.
    WebsiteStandin website_;
    std::map<std::string, Platform, std::less<>> platforms_;
};

}  // namespace qm::sandbox
