#pragma once
// What the web phone needs of cryptography, all from OpenSSL: random codes
// and tokens, token hashes, comparison in constant time, and the server's
// certificate.

#include <filesystem>
#include <string>
#include <vector>

// `digits` random decimal digits, each equally likely.
std::string RandomDigits(int digits);
// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();
// SHA-256 of the text, 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& text);
// Compares without stopping at the first difference, so the time taken
// says nothing about how much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b);

inline constexpr char kWebCertificateFile[] = "web-cert.pem";
inline constexpr char kWebKeyFile[] = "web-key.pem";

// The certificate and key in `folder`, made on the first call (a
// self-signed EC P-256 certificate for `names` and `addresses`, both files
// readable by the user alone). A pair that cannot be read is made anew.
// `fingerprint` is the certificate's SHA-256, "AB:CD:...".
bool EnsureWebCertificate(const std::filesystem::path& folder, const std::vector<std::string>& names,
                          const std::vector<std::string>& addresses, std::string& fingerprint,
                          std::string& error);
