#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "config_tables.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace sarnavel::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr unsigned char kBlobVersion = 1;
// Authenticated with every blob, so a blob cannot be taken for another use of
// the same key.
constexpr std::string_view kPurpose = "com.kestrova.app user data v1";
constexpr const char* kKeyFileName = "vault.key";
constexpr const char* kSecretAttribute = "purpose";
constexpr const char* kSecretPurpose = "ssid-vault";
// How long one call to the Secret Service may take. A hung service would
// otherwise hold the caller for the bus's own time-out (25 s).
constexpr guint kKeyringCallMs = 8000;
// How long a caller off the loop waits for the keyring's answer.
constexpr auto kOffLoopKeyWait = std::chrono::milliseconds(500);

// Key material, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool file_store_forced() {
#ifdef SARNAVEL_TEST_BUILD
  const char* v = std::getenv("SARNAVEL_TEST_KEY_STORE");
  return v != nullptr && std::string_view(v) == "file";
#else
  return false;
#endif
}

std::optional<Key> random_key() {
  Key k;
  if (RAND_bytes(k.bytes.data(), static_cast<int>(k.bytes.size())) != 1) return std::nullopt;
  return k;
}

// ---- key file -------------------------------------------------------------

fs::path data_home() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const char* v = std::getenv("XDG_DATA_HOME");
  if (v != nullptr && v[0] == '/') return fs::path(v);
  return home_dir() / ".local" / "share";
}

// Only the user may own the key or its folder, and nobody else may read,
// write or enter either.
bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

Fd open_key_folder(bool create) {
  const fs::path dir = key_file_folder();
  if (create) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  }
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fd();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) return Fd();
  return fd;
}

std::optional<Key> read_key_file(const Fd& dir) {
  Fd f(::openat(dir.get(), kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to_user(st) ||
      st.st_size != static_cast<off_t>(kKeyBytes))
    return std::nullopt;
  Key k;
  std::size_t got = 0;
  while (got < kKeyBytes) {
    ssize_t n = ::read(f.get(), k.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return k;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes a fresh key under a private temporary name and links it into place:
// the link fails when a key is already there, so two racing starts end up
// with the same key and nobody ever reads a half-written one.
void create_key_file(const Fd& dir) {
  auto key = random_key();
  if (!key) return;
  std::array<unsigned char, 8> tag{};
  if (RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1) return;
  std::string tmp = ".vault.key.";
  for (unsigned char b : tag) {
    static constexpr char kHex[] = "0123456789abcdef";
    tmp += kHex[b >> 4];
    tmp += kHex[b & 15];
  }
  {
    Fd f(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f) return;
    bool ok = write_all(f.get(), key->bytes.data(), key->bytes.size()) && ::fsync(f.get()) == 0;
    if (!ok) {
      ::unlinkat(dir.get(), tmp.c_str(), 0);
      return;
    }
  }
  ::linkat(dir.get(), tmp.c_str(), dir.get(), kKeyFileName, 0);
  ::unlinkat(dir.get(), tmp.c_str(), 0);
  ::fsync(dir.get());
}

std::optional<Key> file_key(bool create) {
  Fd dir = open_key_folder(create);
  if (!dir) return std::nullopt;
  if (auto k = read_key_file(dir)) return k;
  if (!create) return std::nullopt;
  // A key file that exists but fails the checks is refused, never replaced:
  // the link in create_key_file does not overwrite it.
  create_key_file(dir);
  return read_key_file(dir);
}

// ---- Secret Service ---------------------------------------------------------

const SecretSchema* key_schema() {
  static const SecretSchema* schema = [] {
    static SecretSchema s{};
    s.name = "com.kestrova.app.UserKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kSecretAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return &s;
  }();
  return schema;
}

std::string to_hex(const Key& k) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : k.bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Lookup { unavailable, absent, found, no_answer };

bool is_no_answer(const GError* err) {
  return g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// One asynchronous libsecret call run to its end on a private main context
// of this thread, cancelled when it takes longer than kKeyringCallMs.
template <class Start, class Finish>
auto bounded_call(Start start, Finish finish) {
  struct Pending {
    GAsyncResult* result = nullptr;
  } pending;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  GSource* timer = g_timeout_source_new(kKeyringCallMs);
  g_source_set_callback(
      timer,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, context);
  start(cancel, +[](GObject*, GAsyncResult* res, gpointer p) {
    static_cast<Pending*>(p)->result = G_ASYNC_RESULT(g_object_ref(res));
  }, &pending);
  while (pending.result == nullptr) g_main_context_iteration(context, TRUE);
  auto out = finish(pending.result);
  g_object_unref(pending.result);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

Lookup secret_lookup(Key& out) {
  GError* err = nullptr;
  gchar* pw = bounded_call(
      [](GCancellable* cancel, GAsyncReadyCallback done, gpointer p) {
        secret_password_lookup(key_schema(), cancel, done, p, kSecretAttribute, kSecretPurpose, nullptr);
      },
      [&](GAsyncResult* res) { return secret_password_lookup_finish(res, &err); });
  if (err != nullptr) {
    const bool late = is_no_answer(err);
    g_error_free(err);
    return late ? Lookup::no_answer : Lookup::unavailable;
  }
  if (pw == nullptr) return Lookup::absent;
  std::string_view text(pw);
  bool ok = text.size() == 2 * kKeyBytes;
  for (std::size_t i = 0; ok && i < kKeyBytes; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) out.bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  secret_password_free(pw);  // wipes the text
  // A malformed item is left alone, and the service is not used.
  return ok ? Lookup::found : Lookup::unavailable;
}

Lookup secret_store(const Key& k) {
  std::string hex = to_hex(k);
  std::string label = std::string(config::product().name) + " session vault key";
  GError* err = nullptr;
  gboolean ok = bounded_call(
      [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer p) {
        secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(), cancel, done, p,
                              kSecretAttribute, kSecretPurpose, nullptr);
      },
      [&](GAsyncResult* res) { return secret_password_store_finish(res, &err); });
  OPENSSL_cleanse(hex.data(), hex.size());
  if (err != nullptr) {
    const bool late = is_no_answer(err);
    g_error_free(err);
    return late ? Lookup::no_answer : Lookup::unavailable;
  }
  return ok != FALSE ? Lookup::found : Lookup::unavailable;
}

// The key from the Secret Service, made and stored when it holds none yet.
Lookup fetch_secret_key(Key& out) {
  Lookup r = secret_lookup(out);
  if (r != Lookup::absent) return r;
  auto fresh = random_key();
  if (!fresh) return Lookup::unavailable;
  if (Lookup stored = secret_store(*fresh); stored != Lookup::found) return stored;
  // Read back what the service holds now, in case another process stored
  // its key at the same moment.
  r = secret_lookup(out);
  return r == Lookup::absent ? Lookup::unavailable : r;
}

// Whether the Secret Service is used is settled once per process, so all
// records of one run are sealed under one key; its key is kept once found.
// A service that does not answer settles nothing: the next use asks again.
struct SecretState {
  std::mutex mutex;
  std::condition_variable answered;
  bool unusable = false;
  std::optional<Key> key;
  bool asking = false;  // a lookup runs on its own thread
};

SecretState& secret_state() {
  static SecretState s;
  return s;
}

void start_lookup_locked(SecretState& st) {
  st.asking = true;
  try {
    std::thread([&st] {
      Key k;
      const Lookup r = fetch_secret_key(k);
      {
        std::lock_guard lock(st.mutex);
        st.asking = false;
        if (r == Lookup::found) st.key = k;
        if (r == Lookup::unavailable) st.unusable = true;
      }
      st.answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    st.asking = false;  // no thread now; a later use tries again
  }
}

std::optional<Key> secret_key() {
  auto& st = secret_state();
  std::unique_lock lock(st.mutex);
  if (st.key) return st.key;
  if (st.unusable) return std::nullopt;
  if (!st.asking) start_lookup_locked(st);
  // The windows never wait for the keyring. Other callers wait briefly, for
  // a first answer of a working keyring: they may hold the vault's lock,
  // which the loop's vault commands take too.
  if (on_loop_thread()) throw KeyringNoAnswer();
  st.answered.wait_for(lock, kOffLoopKeyWait, [&] { return !st.asking; });
  if (st.key) return st.key;
  if (st.unusable) return std::nullopt;
  throw KeyringNoAnswer();
}

// ---- sealing ------------------------------------------------------------------

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> seal(const Key& key, std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - 64) return std::nullopt;
  std::string out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kBlobVersion;
  unsigned char* nonce = p + 1;
  unsigned char* body = nonce + kNonceBytes;
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, p, 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kPurpose.data()),
                        static_cast<int>(kPurpose.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_blob(const Key& key, std::string_view blob) {
  if (blob.size() < 1 + kNonceBytes + kTagBytes || blob.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  if (p[0] != kBlobVersion) return std::nullopt;
  const unsigned char* nonce = p + 1;
  const unsigned char* body = nonce + kNonceBytes;
  const std::size_t body_len = blob.size() - 1 - kNonceBytes - kTagBytes;
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(body + body_len, body + body_len + kTagBytes, tag.begin());
  std::string plain(body_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, p, 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kPurpose.data()),
                              static_cast<int>(kPurpose.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                              static_cast<int>(body_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace

fs::path key_file_folder() { return data_home() / std::string(config::product().identifier) / "keys"; }

fs::path key_file_path() { return key_file_folder() / kKeyFileName; }

void prepare_user_key() {
  if (file_store_forced()) return;
  auto& st = secret_state();
  std::lock_guard lock(st.mutex);
  if (!st.key && !st.unusable && !st.asking) start_lookup_locked(st);
}

std::optional<std::string> protect_for_user(std::string_view plain) {
  std::optional<Key> key;
  if (!file_store_forced()) key = secret_key();
  if (!key) key = file_key(true);
  if (!key) return std::nullopt;
  return seal(*key, plain);
}

std::optional<std::string> unprotect_for_user(std::string_view blob) {
  // Both stores are tried: records sealed in a run without a Secret Service
  // still open in a run with one.
  if (!file_store_forced()) {
    if (auto key = secret_key()) {
      if (auto plain = open_blob(*key, blob)) return plain;
    }
  }
  if (auto key = file_key(false)) return open_blob(*key, blob);
  return std::nullopt;
}

}  // namespace sarnavel::platform
