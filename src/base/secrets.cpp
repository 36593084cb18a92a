/*
 * Encrypts and decrypts single setting values with AES-256-GCM under a key read from a file.
 * protect_secret and unprotect_secret both go through ensure_key_locked, which checks the
 * directory, loads the key into g_key and keeps it for later calls; only protecting may create the
 * file. The sealed bytes are nonce, ciphertext and tag, turned to and from base64 behind the
 * marker. g_key_mutex guards the cached key and its directory, and stays held while the cipher
 * uses g_key.
 */
#include "base/secrets.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/atomic_file.h"
#include "base/profile_file.h"

namespace qm {
namespace {

// AES-256 takes exactly this many key bytes; the key file must have the same length.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kKeyFileName = "settings.key";

// A byte buffer that is wiped before its memory is given back.
class WipedBytes {
public:
    // A copy would be a second buffer to wipe, so copying is deleted below and the buffer is
    // passed by reference.
    explicit WipedBytes(std::size_t size = 0) : bytes_(size) {}
    ~WipedBytes() { wipe(); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    void wipe() {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        }
    }
    void resize(std::size_t size) {
        // Wiping comes before the resize because growth may move the vector to a new block and
        // free the old one as it stands. Old contents are therefore not kept.
        wipe();
        bytes_.resize(size);
    }
    // Drops the tail (wiped first) and keeps the bytes before it; a vector never reallocates on shrink.
    void shrink(std::size_t size) {
        if (size < bytes_.size()) {
            OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
            bytes_.resize(size);
        }
    }
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

struct CipherContext {
    // May be null when allocation fails, so users test it first; EVP_CIPHER_CTX_free accepts null.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::mutex g_key_mutex;
std::filesystem::path g_key_dir;  // set_secret_key_dir's; empty: the per-user directory
// Compared with the wanted path on each use, which is how a changed directory makes the cached key
// stale.
std::string g_key_path;           // the file the cached key came from
std::array<unsigned char, kKeyBytes> g_key{};
bool g_key_loaded = false;

// Also clears a partly filled g_key after a failed read or write, so the flag and the bytes go
// together.
void wipe_cached_key() {
    OPENSSL_cleanse(g_key.data(), g_key.size());
    g_key_loaded = false;
}

void complain(const std::string& what) { std::fprintf(stderr, "quenmarkv: %s\n", what.c_str()); }

std::filesystem::path config_base() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks; without HOME the
    // result is ./.config.
    if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
        return xdg;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".config";
}

// The key directory must be ours and closed to others; one we own with wider rights is narrowed.
bool prepare_key_dir(const std::filesystem::path& dir) {
    std::error_code error;
    // Only the parents are made here, so that mkdir below creates the key directory itself with
    // 0700 from the start. An error is not checked because mkdir then fails and reports it.
    std::filesystem::create_directories(dir.parent_path(), error);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        complain("cannot create the key directory " + dir.string());
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the directory's place fails S_ISDIR even
    // when it points to a directory.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        complain("the key directory " + dir.string() + " is not a directory of this user; secrets are not used");
        return false;
    }
    // Any group or other bit counts: 0755 & 077 is 055, so the directory is set to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        complain("cannot close the key directory " + dir.string() + " to other users");
        return false;
    }
    return true;
}

// Loops because read may return fewer bytes than asked; an interrupted call is retried, and end of
// file before size bytes is a failure.
bool read_exact(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool load_existing_key(const std::filesystem::path& file, int fd) {
    struct stat info {};
    // fstat looks at the opened descriptor, so the checks concern the same file the key is read
    // from, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        complain("the key file " + file.string() + " is not a regular file; secrets are not used");
        return false;
    }
    // Unlike the directory, a file with wider rights is refused, not narrowed: mode 0644 leaves
    // 044 here.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        complain("the key file " + file.string() +
                 " is not this user's own or is open to others; secrets are not used");
        return false;
    }
    if (info.st_size != static_cast<off_t>(kKeyBytes) || !read_exact(fd, g_key.data(), kKeyBytes)) {
        wipe_cached_key();
        complain("the key file " + file.string() + " is damaged; secrets are not used");
        return false;
    }
    return true;
}

// Fills g_key and the file with the same random bytes. When open fails nothing is printed and
// errno is left for ensure_key_locked, which tells a lost race (EEXIST) from other errors.
bool create_key(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The fsync makes the key reach the disk before any value is encrypted with it; a value that
    // outlived its key could not be decrypted.
    bool ok = RAND_bytes(g_key.data(), static_cast<int>(kKeyBytes)) == 1 && write_all(fd, g_key.data(), kKeyBytes) &&
              ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        // The incomplete file is removed too, since a later load would reject it for its length
        // and O_EXCL would block a new one.
        wipe_cached_key();
        ::unlink(file.c_str());
        complain("cannot write the key file " + file.string());
    }
    return ok;
}

// The key's directory; g_key_mutex held.
std::filesystem::path key_dir_locked() { return g_key_dir.empty() ? config_base() / "quenmarkv" : g_key_dir; }

// Loads (or on first use creates) the per-user key into g_key; g_key_mutex held.
bool ensure_key_locked(bool create) {
    const std::filesystem::path dir = key_dir_locked();
    const std::filesystem::path file = dir / kKeyFileName;
    // While the path stays the same the file is not read again.
    if (g_key_loaded && g_key_path == file.string()) {
        return true;
    }
    wipe_cached_key();
    if (!prepare_key_dir(dir)) {
        return false;
    }
    // The second round serves one case: the file was absent at open but present by the time
    // create_key ran. The loop is left only by break, with g_key filled, or by return.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const bool ok = load_existing_key(file, fd);
            ::close(fd);
            if (!ok) {
                return false;
            }
            break;
        }
        if (errno != ENOENT) {
            complain("cannot open the key file " + file.string() + "; secrets are not used");
            return false;
        }
        // A missing file is no error worth a message when the caller only wants to decrypt.
        if (!create) {
            return false;
        }
        if (create_key(file)) {
            break;
        }
        if (errno != EEXIST || attempt == 1) {
            return false;
        }
        // Another process created it at the same moment: read that one.
    }
    g_key_path = file.string();
    g_key_loaded = true;
    return true;
}

// The newline keeps the two names apart: without it "ab" with "c" and "a" with "bc" would give the
// same data. Changing this format makes stored values undecryptable.
std::string associated_data(std::string_view section, std::string_view key) {
    std::string data = fold_profile_name(section);
    data += '\n';
    data += fold_profile_name(key);
    return data;
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
    // Every started group of 3 bytes becomes 4 characters: 29 bytes give 40. EVP_EncodeBlock also
    // writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

// On success out holds exactly the decoded bytes; on failure its contents are not to be used.
bool base64_decode(std::string_view text, WipedBytes& out) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    out.resize(3 * text.size() / 4);
    const int written =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) {
        ++padding;
    }
    if (static_cast<std::size_t>(written) < padding) {
        return false;
    }
    // For 29 encoded bytes the text has 40 characters with one '=': 30 are written, less 1 is 29.
    const std::size_t size = static_cast<std::size_t>(written) - padding;
    out.shrink(size);
    return true;
}

}  // namespace

// Looks at the prefix only; whether the rest decodes is found out by unprotect_secret.
bool is_protected_value(std::string_view stored) { return stored.starts_with(kProtectedValueMarker); }

std::filesystem::path secret_key_file() {
    std::lock_guard lock(g_key_mutex);
    return key_dir_locked() / kKeyFileName;
}

// The cached key is not touched here: the next ensure_key_locked sees the different path and
// reloads.
void set_secret_key_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(g_key_mutex);
    g_key_dir = dir;
}

std::optional<std::string> protect_secret(std::string_view section, std::string_view key, std::string_view plain) {
    const std::string aad = associated_data(section, key);
    // A 5-byte plain text takes 12 + 5 + 16 = 33 bytes, which become 44 base64 characters after
    // the marker.
    WipedBytes sealed(kNonceBytes + plain.size() + kTagBytes);
    {
        std::lock_guard lock(g_key_mutex);
        if (!ensure_key_locked(true)) {
            return std::nullopt;
        }
        // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one
        // key. Equal plain texts thus give different stored values.
        if (RAND_bytes(sealed.data(), static_cast<int>(kNonceBytes)) != 1) {
            return std::nullopt;
        }
        CipherContext cipher;
        int length = 0;
        unsigned char* body = sealed.data() + kNonceBytes;
        // The order matters: the nonce length is set before the key and nonce, the associated data
        // (null output) goes in before the text, and the tag exists only after the final call.
        const bool ok =
            cipher.ctx != nullptr &&
            EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, g_key.data(), sealed.data()) == 1 &&
            EVP_EncryptUpdate(cipher.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(cipher.ctx, body, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(cipher.ctx, body + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + plain.size()) ==
                1;
        if (!ok) {
            return std::nullopt;
        }
    }
    return std::string(kProtectedValueMarker) + base64_encode(sealed.data(), sealed.size());
}

std::optional<std::string> unprotect_secret(std::string_view section, std::string_view key, std::string_view stored) {
    if (!is_protected_value(stored)) {
        return std::nullopt;
    }
    WipedBytes sealed;
    // The shortest sealed value is 28 bytes, an empty plain text; the test keeps the subtraction
    // for body_size from wrapping around.
    if (!base64_decode(stored.substr(kProtectedValueMarker.size()), sealed) ||
        sealed.size() < kNonceBytes + kTagBytes) {
        return std::nullopt;
    }
    const std::string aad = associated_data(section, key);
    const std::size_t body_size = sealed.size() - kNonceBytes - kTagBytes;
    WipedBytes plain(body_size + 1);  // never zero-sized, so data() is a real buffer
    std::lock_guard lock(g_key_mutex);
    // No key is created here, since a new one could not decrypt a value sealed earlier.
    if (!ensure_key_locked(false)) {
        return std::nullopt;
    }
    CipherContext cipher;
    int length = 0;
    const unsigned char* body = sealed.data() + kNonceBytes;
    // The tag is set from a copy: the ctrl call takes a non-const pointer.
    std::array<unsigned char, kTagBytes> tag{};
    std::copy(body + body_size, body + body_size + kTagBytes, tag.begin());
    // Mirrors the steps in protect_secret. The final call compares the tag, so until it succeeds
    // the bytes in plain are unverified.
    const bool ok =
        cipher.ctx != nullptr && EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, g_key.data(), sealed.data()) == 1 &&
        EVP_DecryptUpdate(cipher.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(cipher.ctx, plain.data(), &length, body, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher.ctx, plain.data() + length, &length) == 1;
    if (!ok) {
        return std::nullopt;
    }
    // The length is body_size, which leaves out the extra byte of the buffer.
    return std::string(reinterpret_cast<const char*>(plain.data()), body_size);
}

}  // namespace qm
