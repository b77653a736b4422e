/*
 * Supplies random codes and tokens, text hashes and secret comparison, and keeps the server's
 * certificate and private key as two PEM files in a folder. A request for the certificate first
 * tries to load the stored pair and accepts it only if both files parse, belong together and the
 * key is private to its owner. Otherwise a new self-signed pair is generated and written over the
 * old one. Either way the caller gets the certificate's fingerprint. No state is held between
 * calls beyond those files.
 */
#include "platform/linux/web/WebCrypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr long kCertificateDays = 3650;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xAF becomes "af" and the text is always twice as long as
        // the input.
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An empty result means the digest failed, which LoadPair treats as an unusable pair. A
    // SHA-256 digest gives 32 pairs and 31 colons, 95 characters.
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0) text += ':';
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += pair;
    }
    return text;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Opened for writing with mode 600 from the first byte: the key must never
// be readable by others, not even for a moment.
File CreatePrivateFile(const std::filesystem::path& path, std::string& error) {
    // The old file has to go first: O_EXCL refuses an existing path, and the mode given to open
    // applies only to a file it creates, so reusing the old one would keep its permissions.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path.string() + ": " + std::strerror(errno);
        return File(nullptr);
    }
    FILE* file = fdopen(fd, "w");
    // When fdopen fails the descriptor still belongs to this function; on success the FILE owns it
    // and FileCloser closes both.
    if (file == nullptr) close(fd);
    return File(file);
}

bool LoadPair(const std::filesystem::path& folder, std::string& fingerprint) {
    File certificateFile(std::fopen((folder / kWebCertificateFile).c_str(), "r"));
    File keyFile(std::fopen((folder / kWebKeyFile).c_str(), "r"));
    if (!certificateFile || !keyFile) return false;
    Certificate certificate(PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr), X509_free);
    Key key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // The match check also catches a pair left half replaced, with a new key beside an old
    // certificate, and leads to both being made again.
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return false;
    // A key that others can read is no longer only ours: make a new one.
    struct stat info {};
    // Any group or other permission bit rejects the pair: 0640 & 077 is 040, while 0600 gives 0.
    // Asking the open file rather than the path checks the very file the key was read from.
    if (fstat(fileno(keyFile.get()), &info) != 0 || (info.st_mode & 077) != 0) return false;
    fingerprint = Fingerprint(certificate.get());
    return !fingerprint.empty();
}

bool AddAltNames(X509* certificate, const std::vector<std::string>& names,
                 const std::vector<std::string>& addresses) {
    std::string altNames;
    for (const std::string& name : names) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string& address : addresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + address;
    if (altNames.empty()) return true;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, since it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altNames.c_str());
    if (extension == nullptr) return false;
    // X509_add_ext stores its own copy, so the extension is freed here whether or not it was
    // added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool MakePair(const std::filesystem::path& folder, const std::vector<std::string>& names,
              const std::vector<std::string>& addresses, std::string& fingerprint, std::string& error) {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Certificate certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        error = "the certificate's key could not be made";
        return false;
    }
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
    // such as the alternative names.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return false;
    // Clearing the top bit keeps the serial within 127 bits, so its DER form is a positive integer
    // of at most 16 bytes without a leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Starting a day in the past lets a phone whose clock runs somewhat behind still find the
    // certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kCertificateDays * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string commonName = names.empty() ? std::string("Telvanta") : "Telvanta on " + names.front();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), subject);
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    if (!AddAltNames(certificate.get(), names, addresses) ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        error = "the certificate could not be signed";
        return false;
    }
    File keyFile = CreatePrivateFile(folder / kWebKeyFile, error);
    if (!keyFile) return false;
    // The key is written unencrypted, so the file's mode is what protects it. Flushing here brings
    // out write errors such as a full disk, which FileCloser would drop because it ignores the
    // result of fclose.
    if (PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        std::fflush(keyFile.get()) != 0) {
        error = (folder / kWebKeyFile).string() + ": the key could not be written";
        return false;
    }
    File certificateFile = CreatePrivateFile(folder / kWebCertificateFile, error);
    if (!certificateFile) return false;
    if (PEM_write_X509(certificateFile.get(), certificate.get()) != 1 || std::fflush(certificateFile.get()) != 0) {
        error = (folder / kWebCertificateFile).string() + ": the certificate could not be written";
        return false;
    }
    fingerprint = Fingerprint(certificate.get());
    return true;
}

}  // namespace

std::string RandomDigits(int digits) {
    std::string code;
    while (static_cast<int>(code.size()) < digits) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) continue;
        // 250 is the largest multiple of ten below 256: taking only bytes
        // under it keeps every digit equally likely.
        if (byte >= 250) continue;
        // For example, 137 gives the digit 7, and 250 to 255 are drawn again.
        code += static_cast<char>('0' + byte % 10);
    }
    return code;
}

std::string RandomToken() {
    unsigned char bytes[32];
    while (RAND_bytes(bytes, sizeof bytes) != 1) {
    }
    return Hex(bytes, sizeof bytes);
}

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

bool SameSecret(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp reads the same number of bytes from both, so the lengths must agree first. A
    // difference in length does return early; only the contents are compared in constant time.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool EnsureWebCertificate(const std::filesystem::path& folder, const std::vector<std::string>& names,
                          const std::vector<std::string>& addresses, std::string& fingerprint,
                          std::string& error) {
    // The names and addresses count only when a pair is made; a loaded certificate keeps the ones
    // it was created with, and so its fingerprint stays the same from one start to the next.
    if (LoadPair(folder, fingerprint)) return true;
    return MakePair(folder, names, addresses, fingerprint, error);
}
