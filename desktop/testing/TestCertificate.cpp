/*
 * Runs the openssl command to write a new self-signed certificate and its key into the given
 * directory, then loads the pair as one GTlsCertificate. The object holds that certificate until
 * it is destroyed. When openssl or the loading fails, the constructor throws with the reason, so a
 * constructed object has a usable certificate.
 */
#include "halvio/testing/TestCertificate.h"

#include <stdexcept>
#include <string>

namespace halvio::testing {

TestCertificate::TestCertificate(const std::filesystem::path &directory)
{
    std::filesystem::create_directories(directory);
    certificateFile_ = directory / "certificate.pem";
    const std::filesystem::path keyFile = directory / "key.pem";
    // The argument list must end in nullptr. "-nodes" leaves the key unencrypted, so it can be
    // loaded without a passphrase.
    const char *argv[] = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                          "-keyout", keyFile.c_str(), "-out", certificateFile_.c_str(), nullptr};
    int status = 0;
    GError *error = nullptr;
    // A program that cannot be started sets `error`. One that starts and then fails shows only in
    // `status`, which leaves `error` null and gives the fixed reason below.
    if (!g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        const std::string reason = error ? error->message : "openssl failed";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot make a test certificate: " + reason);
    }
    certificate_ = g_tls_certificate_new_from_files(certificateFile_.c_str(), keyFile.c_str(), &error);
    if (!certificate_) {
        const std::string reason = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot load the test certificate: " + reason);
    }
}

TestCertificate::~TestCertificate()
{
    if (certificate_)
        g_object_unref(certificate_);
}

} // namespace halvio::testing
