#pragma once

#include <gio/gio.h>

#include <filesystem>

namespace halvio::testing {

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl
// for one test run. Throws when openssl is missing or fails.
class TestCertificate {
public:
    explicit TestCertificate(const std::filesystem::path &directory);
    ~TestCertificate();
    TestCertificate(const TestCertificate &) = delete;
    TestCertificate &operator=(const TestCertificate &) = delete;

    // The certificate alone (PEM), as a client trusts it.
    const std::filesystem::path &certificateFile() const { return certificateFile_; }
    // Certificate and key, as a server presents it.
    GTlsCertificate *serverCertificate() const { return certificate_; }

private:
    std::filesystem::path certificateFile_;
    GTlsCertificate *certificate_ = nullptr;
};

} // namespace halvio::testing
