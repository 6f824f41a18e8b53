#include "server/tls_identity.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failing_random.hpp"
#include "file_facts.hpp"
#include "scoped_limits.hpp"
#include "server/owned.hpp"
#include "temp_dir.hpp"

namespace spotserver {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using BignumPtr = std::unique_ptr<BIGNUM, With<BN_free>>;
using BioPtr = std::unique_ptr<BIO, With<BIO_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, With<GENERAL_NAMES_free>>;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// ---- memory that runs out, for OpenSSL alone ----

long g_allocations = 0;
long g_last_good = -1;  // every allocation after this many fails; -1: none does

bool refused() { return g_allocations++ >= g_last_good && g_last_good >= 0; }

void* allocate(std::size_t size, const char* /*file*/, int /*line*/) {
  return size == 0 || refused() ? nullptr : std::malloc(size);
}
void* reallocate(void* old, std::size_t size, const char* /*file*/, int /*line*/) {
  return refused() ? nullptr : std::realloc(old, size);
}
void release(void* memory, const char* /*file*/, int /*line*/) { std::free(memory); }

// OpenSSL takes other functions only until its first allocation, and the HTTP library makes that
// one as it is loaded. What stands in this section runs before any library's own initialisation.
bool g_installed = false;
void install() { g_installed = CRYPTO_set_mem_functions(allocate, reallocate, release) == 1; }
[[gnu::section(".preinit_array"), gnu::used]] void (*const g_install)() = install;

// What `act` throws when OpenSSL gets `good` blocks of memory and no more.
template <typename Act>
std::string errorWithMemory(long good, Act act) {
  g_allocations = 0;
  g_last_good = good;
  std::string error = errorOf(act);
  g_last_good = -1;
  ERR_clear_error();
  return error;
}

// ---- certificates ----

const std::time_t kNow = 1'760'000'000;  // 2025-10-09 08:53:20 UTC

// A small key, made in no time.
PrivateKeyPtr quickKey() {
  return PrivateKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// Reads `text`, which stays where it is.
BioPtr readerOf(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

X509Ptr certificateIn(const std::string& path) {
  const std::string text = contentOf(path);
  return X509Ptr(PEM_read_bio_X509(readerOf(text).get(), nullptr, nullptr, nullptr));
}

PrivateKeyPtr keyIn(const std::string& path) {
  const std::string text = contentOf(path);
  return PrivateKeyPtr(PEM_read_bio_PrivateKey(readerOf(text).get(), nullptr, nullptr, nullptr));
}

// Upper case; with `separator` between the bytes, unless that is 0.
std::string hexOf(std::span<const unsigned char> bytes, char separator) {
  std::string text(3 * bytes.size() + 1, '\0');
  std::size_t length = 0;
  OPENSSL_buf2hexstr_ex(text.data(), text.size(), &length, bytes.data(), bytes.size(), separator);
  text.resize(length - 1);  // it ends with a zero
  return text;
}

// What one of OpenSSL's i2d functions makes of `value`.
template <typename Value>
std::vector<unsigned char> derOf(int (*encode)(const Value*, unsigned char**), const Value* value) {
  std::vector<unsigned char> der(static_cast<std::size_t>(encode(value, nullptr)));
  unsigned char* cursor = der.data();
  encode(value, &cursor);
  return der;
}

// "CN=spot;O=Halvorn Works", in the certificate's own order.
std::string nameText(const X509_NAME* name) {
  std::string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    text += text.empty() ? "" : ";";
    text += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    text += "=";
    text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                static_cast<std::size_t>(ASN1_STRING_length(value)));
  }
  return text;
}

// "DNS:localhost;IP:7F000001", in the certificate's own order.
std::string alternativeNames(const X509& certificate) {
  const GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(&certificate, NID_subject_alt_name, nullptr, nullptr)));
  std::string text;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    text += text.empty() ? "" : ";";
    if (name->type == GEN_DNS) {
      text += "DNS:";
      text += reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* address = name->d.iPAddress;
      const auto size = static_cast<std::size_t>(ASN1_STRING_length(address));
      text += "IP:" + hexOf({ASN1_STRING_get0_data(address), size}, ':');
    } else {
      text += "?";
    }
  }
  return text;
}

std::time_t epochOf(const ASN1_TIME* time) {
  std::tm fields{};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &fields), 1);
  return ::timegm(&fields);
}

// One pair for all tests that only look at it.
struct Pair {
  TempDir dir;
  std::string cert = dir.path("spot-server.crt");
  std::string key = dir.path("spot-server.key");
  std::string fingerprint = ensure_tls_identity(cert, key, "corvane-spot-server", kNow);
};

const Pair& sharedPair() {
  static const Pair pair;
  return pair;
}

TEST(TlsIdentity, TheFirstStartMakesBothFilesAndTheSecondReusesThem) {
  const ScopedUmask umask(0022);
  const TempDir dir;
  const std::string cert = dir.path("c");
  const std::string key = dir.path("k");
  const std::string first = ensure_tls_identity(cert, key, "corvane-spot-server");
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"}));
  EXPECT_EQ(modeOf(key), 0600);
  EXPECT_EQ(modeOf(cert), 0644);
  const std::string cert_text = contentOf(cert);
  const std::string key_text = contentOf(key);
  EXPECT_EQ(ensure_tls_identity(cert, key, "corvane-spot-server"), first);
  EXPECT_EQ(contentOf(cert), cert_text);
  EXPECT_EQ(contentOf(key), key_text);
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"}));
}

TEST(TlsIdentity, IsValidFromNow) {
  const TempDir dir;
  const std::time_t before = std::time(nullptr);
  ensure_tls_identity(dir.path("c"), dir.path("k"), "x");
  const auto start = epochOf(X509_get0_notBefore(certificateIn(dir.path("c")).get()));
  EXPECT_GE(start, before);
  EXPECT_LE(start, std::time(nullptr));
}

TEST(TlsIdentity, FingerprintIsTheDigestOfTheDerForm) {
  const Pair& pair = sharedPair();
  EXPECT_EQ(pair.fingerprint.size(), 95u);
  EXPECT_THAT(pair.fingerprint, MatchesRegex("([0-9A-F][0-9A-F]:)*[0-9A-F][0-9A-F]"));
  const X509Ptr certificate = certificateIn(pair.cert);
  const auto der = derOf(i2d_X509, static_cast<const X509*>(certificate.get()));
  std::array<unsigned char, 32> digest{};
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), digest.data(), nullptr, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(pair.fingerprint, hexOf(digest, ':'));
}

TEST(TlsIdentity, TheKeyIsRsa2048AndBelongsToTheCertificate) {
  const PrivateKeyPtr key = keyIn(sharedPair().key);
  const X509Ptr certificate = certificateIn(sharedPair().cert);
  ASSERT_TRUE(key && certificate);
  EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  BIGNUM* found = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "e", &found), 1);
  const BignumPtr exponent(found);
  EXPECT_TRUE(BN_is_word(exponent.get(), 65537));
  EXPECT_THAT(contentOf(sharedPair().key), StartsWith("-----BEGIN PRIVATE KEY-----\n"));
}

TEST(TlsIdentity, TheCertificateSaysWhatItShould) {
  const X509Ptr c = certificateIn(sharedPair().cert);
  ASSERT_TRUE(c);
  EXPECT_EQ(X509_get_version(c.get()), 2);  // an X.509 v3 certificate
  EXPECT_EQ(nameText(X509_get_subject_name(c.get())), "CN=corvane-spot-server;O=Halvorn Works");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(c.get()), X509_get_issuer_name(c.get())), 0);
  EXPECT_EQ(alternativeNames(*c), "DNS:localhost;DNS:corvane-spot-server;IP:7F:00:00:01");
  EXPECT_EQ(X509_get_ext_count(c.get()), 1);
  EXPECT_EQ(X509_get_signature_nid(c.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(c.get(), X509_get0_pubkey(c.get())), 1);
}

TEST(TlsIdentity, ValidityIsExactly3650Days) {
  const PrivateKeyPtr key = quickKey();
  for (const std::time_t now : {std::time_t{0}, kNow, std::time_t{2'500'000'000},
                                std::time_t{2'524'607'999}, std::time_t{2'524'608'000}}) {
    const X509Ptr certificate = make_certificate(*key, "x", now);
    EXPECT_EQ(epochOf(X509_get0_notBefore(certificate.get())), now);
    EXPECT_EQ(epochOf(X509_get0_notAfter(certificate.get())), now + 315'360'000);
  }
}

TEST(TlsIdentity, SerialNumbersArePositiveAndNeverTheSame) {
  const PrivateKeyPtr key = quickKey();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const X509Ptr certificate = make_certificate(*key, "x", kNow);
    const BignumPtr number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    EXPECT_FALSE(BN_is_negative(number.get()) || BN_is_zero(number.get()));
    ASSERT_LE(BN_num_bits(number.get()), 64);
    std::array<unsigned char, 8> bytes{};
    BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(seen.insert(hexOf(bytes, 0)).second);
  }
}

TEST(TlsIdentity, TheCommonNameIsTheArgumentOrTheProgram) {
  const PrivateKeyPtr key = quickKey();
  for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
           {"shack.local", "CN=shack.local;O=Halvorn Works"},
           {"", "CN=corvane-spot-server;O=Halvorn Works"}}) {
    const X509Ptr c = make_certificate(*key, given, kNow);
    EXPECT_EQ(nameText(X509_get_subject_name(c.get())), expected);
    EXPECT_EQ(alternativeNames(*c), "DNS:localhost;DNS:corvane-spot-server;IP:7F:00:00:01");
  }
}

TEST(TlsIdentity, AnExpiredCertificateIsStillUsed) {
  const TempDir dir;
  const PrivateKeyPtr key = quickKey();
  const X509Ptr old = make_certificate(*key, "x", 0);
  save_identity(*old, *key, dir.path("c"), dir.path("k"));
  EXPECT_EQ(ensure_tls_identity(dir.path("c"), dir.path("k"), "x"), cert_fingerprint(*old));
}

TEST(TlsIdentity, TheKeyFileIsNotReadWhenBothExist) {
  const TempDir dir;
  fs::copy_file(sharedPair().cert, dir.path("c"));
  dir.write("k", "no key at all");
  EXPECT_EQ(ensure_tls_identity(dir.path("c"), dir.path("k"), "x"), sharedPair().fingerprint);
  EXPECT_EQ(contentOf(dir.path("k")), "no key at all");
}

TEST(TlsIdentity, TheFirstCertificateOfAChainCounts) {
  const TempDir dir;
  const PrivateKeyPtr key = quickKey();
  const X509Ptr other = make_certificate(*key, "other", kNow);
  save_identity(*other, *key, dir.path("other"), dir.path("k"));
  dir.write("c", "some words\n" + contentOf(sharedPair().cert) + contentOf(dir.path("other")));
  EXPECT_EQ(ensure_tls_identity(dir.path("c"), dir.path("k"), "x"), sharedPair().fingerprint);
}

TEST(TlsIdentity, ALoneCertificateIsReplaced) {
  const TempDir dir;
  dir.write("c",
            "an old certificate that is much longer than the new one" + std::string(9999, '.'));
  const std::string fingerprint = ensure_tls_identity(dir.path("c"), dir.path("k"), "x");
  EXPECT_EQ(cert_fingerprint(*certificateIn(dir.path("c"))), fingerprint);
  EXPECT_TRUE(keyIn(dir.path("k")));
}

TEST(TlsIdentity, ALoneKeyStopsTheStartAndIsNeverTouched) {
  const TempDir dir;
  const std::string error = "Cannot create key (exists or unwritable): " + dir.path("k");
  dir.write("k", "precious");
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }), error);
  EXPECT_EQ(contentOf(dir.path("k")), "precious");
  EXPECT_EQ(namesIn(dir.path()), Names{"k"});
}

TEST(TlsIdentity, ALinkToNowhereCountsAsAnExistingKey) {
  const TempDir dir;
  fs::create_symlink(dir.path("nowhere"), dir.path("k"));
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }),
            "Cannot create key (exists or unwritable): " + dir.path("k"));
  EXPECT_EQ(namesIn(dir.path()), Names{"k"});
}

TEST(TlsIdentity, NothingIsMadeInAMissingDirectory) {
  const TempDir dir;
  const std::string key = dir.path("none/k");
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("none/c"), key, "x"); }),
            "Cannot create key (exists or unwritable): " + key);
  EXPECT_EQ(namesIn(dir.path()), Names{});
}

TEST(TlsIdentity, AReadOnlyDirectoryIsNamed) {
  const AsOrdinaryUser user;
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0500);
  const std::string error =
      errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(error, "Cannot create key (exists or unwritable): " + dir.path("k"));
  EXPECT_EQ(namesIn(dir.path()), Names{});
}

TEST(TlsIdentity, ACertificateThatIsALinkIsWrittenThroughIt) {
  const TempDir dir;
  dir.write("kept", "old");
  fs::create_symlink("kept", dir.path("c"));
  ensure_tls_identity(dir.path("c"), dir.path("k"), "x");
  EXPECT_TRUE(fs::is_symlink(dir.path("c")));
  EXPECT_TRUE(certificateIn(dir.path("kept")));
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k", "kept"}));
}

TEST(TlsIdentity, AWritableCertificateIsReplacedInADirectoryThatIsNot) {
  const AsOrdinaryUser user;
  const TempDir dir;
  const TempDir fixed;
  fixed.write("c", "old, and longer than what takes its place" + std::string(9999, '.'));
  ::chmod(fixed.path().c_str(), 0500);
  const std::string error =
      errorOf([&] { ensure_tls_identity(fixed.path("c"), dir.path("k"), "x"); });
  ::chmod(fixed.path().c_str(), 0700);
  EXPECT_EQ(error, "no error");
  EXPECT_THAT(contentOf(fixed.path("c")), ::testing::EndsWith("-----END CERTIFICATE-----\n"));
}

TEST(TlsIdentity, ADeviceThatTakesNothingFailsInTheWriting) {
  const TempDir dir;
  EXPECT_THAT(errorOf([&] { ensure_tls_identity("/dev/full", dir.path("k"), "x"); }),
              StartsWith("PEM_write_X509 failed"));
}

TEST(TlsIdentity, AFifoInPlaceOfTheCertificateIsNotWaitedFor) {
  const TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("c").c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }),
            "Cannot write certificate: " + dir.path("c"));
}

TEST(TlsIdentity, AWriteProtectedCertificateStaysAsItIs) {
  const AsOrdinaryUser user;
  const TempDir dir;
  dir.write("c", "from an authority");
  ::chmod(dir.path("c").c_str(), 0444);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }),
            "Cannot write certificate: " + dir.path("c"));
  EXPECT_EQ(contentOf(dir.path("c")), "from an authority");
}

TEST(TlsIdentity, AnUnreadableCertificateIsNamed) {
  const AsOrdinaryUser user;
  const TempDir dir;
  dir.write("c", "x");
  dir.write("k", "x");
  ::chmod(dir.path("c").c_str(), 0);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }),
            "Cannot open certificate: " + dir.path("c"));
}

TEST(TlsIdentity, AFileWithoutACertificateIsNamedWithTheReason) {
  const TempDir dir;
  dir.write("k", "x");
  dir.write("empty", "");
  dir.write("words", "no certificate\n");
  dir.write("key", contentOf(sharedPair().key));
  dir.write("torn", contentOf(sharedPair().cert).substr(0, 600));
  dir.write("sealed",
            "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
            "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\nAAAA\n"
            "-----END CERTIFICATE-----\n");
  fs::create_directory(dir.path("directory"));
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  fs::resize_file(dir.write("sparse", ""), std::uintmax_t{1} << 40);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"empty", "no start line"},      {"words", "no start line"},
               {"key", "no start line"},        {"torn", "bad end line"},
               {"sealed", "bad password read"}, {"directory", "Is a directory"},
               {"fifo", "no start line"},       {"sparse", "no start line"}};
  for (const auto& c : cases) {
    const std::string path = dir.path(c.name);
    ERR_raise(ERR_LIB_USER, 1);  // somebody else's, from earlier
    const std::string error = errorOf([&] { ensure_tls_identity(path, dir.path("k"), "x"); });
    EXPECT_THAT(error, StartsWith("PEM_read_X509 failed for " + path + ": error:")) << c.name;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.name;
  }
  ERR_clear_error();
}

TEST(TlsIdentity, ACertificateThatCannotBeWrittenLeavesTheNewKey) {
  const TempDir dir;
  fs::create_directory(dir.path("directory"));
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const PrivateKeyPtr key = quickKey();
  const X509Ptr certificate = make_certificate(*key, "x", kNow);
  for (const char* name : {"directory", "fifo", "none/c"}) {
    const std::string key_path = dir.path("k");
    EXPECT_EQ(errorOf([&] { save_identity(*certificate, *key, dir.path(name), key_path); }),
              "Cannot write certificate: " + dir.path(name));
    EXPECT_EQ(namesIn(dir.path()), (Names{"directory", "fifo", "k"})) << name;
    EXPECT_EQ(EVP_PKEY_eq(keyIn(key_path).get(), key.get()), 1) << name;
    fs::remove(key_path);
  }
}

TEST(TlsIdentity, ADirectoryInPlaceOfTheCertificateStopsThisStartAndTheNext) {
  const TempDir dir;
  const std::string cert = dir.path("c");
  const std::string key = dir.path("k");
  fs::create_directory(cert);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(cert, key, "x"); }),
            "Cannot write certificate: " + cert);
  EXPECT_TRUE(keyIn(key));
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"}));
  fs::remove(cert);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(cert, key, "x"); }),
            "Cannot create key (exists or unwritable): " + key);
}

TEST(TlsIdentity, OnAFullDiskNoPartOfAFileStays) {
  const TempDir dir;
  const PrivateKeyPtr key = quickKey();  // 241 bytes of PEM; the certificate takes more than 500
  const X509Ptr certificate = make_certificate(*key, "x", kNow);
  const auto saveWithin = [&](rlim_t bytes) {
    const FileSizeLimit limit(bytes);
    return errorOf([&] { save_identity(*certificate, *key, dir.path("c"), dir.path("k")); });
  };
  EXPECT_EQ(saveWithin(100),
            "PEM_write_PrivateKey failed: error:8000001B:system library::File too large");
  EXPECT_EQ(namesIn(dir.path()), Names{});
  EXPECT_EQ(saveWithin(400),
            "PEM_write_X509 failed: error:8000001B:system library::File too large");
  EXPECT_EQ(namesIn(dir.path()), Names{"k"});
  EXPECT_TRUE(keyIn(dir.path("k")));
}

TEST(TlsIdentity, TheKeyIsPrivateWhateverTheUmask) {
  const PrivateKeyPtr key = quickKey();
  const X509Ptr certificate = make_certificate(*key, "x", kNow);
  const struct {
    mode_t umask;
    int key;
    int cert;
  } cases[] = {{0, 0600, 0666}, {0022, 0600, 0644}, {0077, 0600, 0600}, {0777, 0, 0}};
  for (const auto& c : cases) {
    const TempDir dir;
    const ScopedUmask umask(c.umask);
    save_identity(*certificate, *key, dir.path("c"), dir.path("k"));
    EXPECT_EQ(modeOf(dir.path("k")), c.key) << c.umask;
    EXPECT_EQ(modeOf(dir.path("c")), c.cert) << c.umask;
  }
}

TEST(TlsIdentity, AKilledStartLeavesNothingThatOutlivesTheNextGoodOne) {
  const struct {
    const char* state;
    bool cert;
    bool key;
  } cases[] = {{"before the key had its name", false, false}, {"second start", true, true}};
  for (const auto& c : cases) {
    const TempDir dir;
    if (c.cert) fs::copy_file(sharedPair().cert, dir.path("c"));
    if (c.key) fs::copy_file(sharedPair().key, dir.path("k"));
    dir.write("k.corvane-tmp", "half a ke");
    dir.write("c.corvane-tmp", "");
    ensure_tls_identity(dir.path("c"), dir.path("k"), "x");
    EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"})) << c.state;
  }
}

TEST(TlsIdentity, PlantedLinksAtTheTemporaryNamesAreNotFollowed) {
  const TempDir dir;
  dir.write("victim", "precious");
  fs::create_symlink("victim", dir.path("k.corvane-tmp"));
  fs::create_symlink("victim", dir.path("c.corvane-tmp"));
  const PrivateKeyPtr key = quickKey();
  save_identity(*make_certificate(*key, "x", kNow), *key, dir.path("c"), dir.path("k"));
  EXPECT_EQ(contentOf(dir.path("victim")), "precious");
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k", "victim"}));
}

TEST(TlsIdentity, OfTwoFirstStartsAtTheSameTimeOneMakesThePair) {
  const TempDir dir;
  dir.write("k.corvane-tmp", "the other one's, not finished");
  const Fd other(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  EXPECT_EQ(errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); }),
            "Cannot create key (exists or unwritable): " + dir.path("k"));
  EXPECT_EQ(namesIn(dir.path()), Names{"k.corvane-tmp"});
  fs::copy_file(sharedPair().cert, dir.path("c"));
  fs::copy_file(sharedPair().key, dir.path("k"));
  EXPECT_EQ(ensure_tls_identity(dir.path("c"), dir.path("k"), "x"), sharedPair().fingerprint);
}

TEST(TlsIdentity, ADirectoryThatCannotBeOpenedForTheLockWillDo) {
  const AsOrdinaryUser user;
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0300);
  const std::string error =
      errorOf([&] { ensure_tls_identity(dir.path("c"), dir.path("k"), "x"); });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(error, "no error");
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"}));
}

TEST(ThrowOpensslError, AppendsTheOldestEntryAndTakesItOut) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_SYS, ENOENT);
  ERR_raise(ERR_LIB_SYS, EACCES);
  const auto thrown = [] { return errorOf([] { throw_openssl_error("It failed"); }); };
  EXPECT_EQ(thrown(), "It failed: error:80000002:system library::No such file or directory");
  EXPECT_EQ(thrown(), "It failed: error:8000000D:system library::Permission denied");
  EXPECT_EQ(thrown(), "It failed");
}

TEST(OpensslFailures, AreNamedAfterTheStepThatFailed) {
  const PrivateKeyPtr none(EVP_PKEY_new());
  const PrivateKeyPtr key = quickKey();
  const auto der = derOf(i2d_PUBKEY, static_cast<const EVP_PKEY*>(key.get()));
  const unsigned char* cursor = der.data();
  const PrivateKeyPtr public_half(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  const X509Ptr empty(X509_new());
  const TempDir dir;
  ERR_raise(ERR_LIB_USER, 1);  // somebody else's, from earlier
  const auto stale = HasSubstr("lib(128)");
  const auto certify = [&](EVP_PKEY& with, const std::string& name, std::time_t now) {
    return errorOf([&] { make_certificate(with, name, now); });
  };
  const struct {
    std::string error;
    const char* begin;
  } cases[] = {
      {certify(*none, "x", kNow), "X509_set_pubkey failed"},
      {certify(*public_half, "x", kNow), "X509_sign failed"},
      {certify(*key, std::string(65, 'x'), kNow), "X509_NAME_add_entry_by_txt failed"},
      {certify(*key, "x", std::time_t{1} << 60), "X509_time_adj_ex failed"},
      {errorOf([&] { cert_fingerprint(*empty); }), "X509_digest failed"},
      {errorOf([&] { save_identity(*empty, *none, dir.path("c"), dir.path("k")); }),
       "PEM_write_PrivateKey failed"},
      {errorOf([&] { save_identity(*empty, *key, dir.path("c"), dir.path("k")); }),
       "PEM_write_X509 failed"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.error, StartsWith(c.begin));
    EXPECT_THAT(c.error, ::testing::Not(stale)) << c.begin;
  }
  EXPECT_EQ(namesIn(dir.path()), Names{"k"});  // from the last case: a complete key stays
}

TEST(OpensslFailures, WithoutRandomnessNothingIsMade) {
  const PrivateKeyPtr key = quickKey();
  const FailingRandom random;
  EXPECT_THAT(errorOf([&] { make_certificate(*key, "x", kNow); }), StartsWith("RAND_bytes failed"));
}

TEST(OpensslFailures, WithoutMemoryEveryStepEndsInItsMessage) {
  ASSERT_TRUE(g_installed);
  const PrivateKeyPtr key = quickKey();
  const auto make = [&] { make_certificate(*key, "x", kNow); };
  make();  // what OpenSSL loads once is loaded
  EXPECT_THAT(errorWithMemory(0, make), StartsWith("X509_new failed"));
  std::string error;
  std::set<std::string> seen;
  for (long good = 0; (error = errorWithMemory(good, make)) != "no error"; ++good) {
    ASSERT_LT(good, 100'000);
    seen.insert(error.substr(0, error.find(" failed") + 7));
  }
  EXPECT_THAT(seen, ::testing::IsSupersetOf({"X509_new failed", "serial assignment failed",
                                             "X509_add_ext failed", "X509_sign failed"}));
  EXPECT_THAT(errorWithMemory(0, [] { make_key(); }), StartsWith("EVP_RSA_gen failed"));
}

TEST(OpensslFailures, WithoutMemoryNoPartOfAFileIsWritten) {
  const PrivateKeyPtr key = quickKey();
  const X509Ptr certificate = make_certificate(*key, "x", kNow);
  std::string error;
  const TempDir dir;
  const auto save = [&] { save_identity(*certificate, *key, dir.path("c"), dir.path("k")); };
  EXPECT_EQ(errorWithMemory(0, save), "Cannot open key stream: " + dir.path("k"));
  for (long good = 0; (error = errorWithMemory(good, save)) != "no error"; ++good) {
    ASSERT_LT(good, 100'000);
    const Names names = namesIn(dir.path());
    EXPECT_THAT(names, AnyOf(Names{}, Names{"k"})) << error;
    if (names.empty()) continue;
    EXPECT_TRUE(keyIn(dir.path("k"))) << error;
    fs::remove(dir.path("k"));
  }
  EXPECT_EQ(namesIn(dir.path()), (Names{"c", "k"}));
}

TEST(OpensslFailures, WithoutMemoryTheCertificateIsNotLoaded) {
  const Pair& pair = sharedPair();
  std::string error;
  const auto load = [&] { ensure_tls_identity(pair.cert, pair.key, "x"); };
  load();  // what OpenSSL loads once is loaded
  for (long good = 0; (error = errorWithMemory(good, load)) != "no error"; ++good) {
    ASSERT_LT(good, 100'000);
    EXPECT_THAT(error, AnyOf(StartsWith("PEM_read_X509 failed for " + pair.cert),
                             StartsWith("X509_digest failed")));
  }
}

}  // namespace
}  // namespace spotserver
