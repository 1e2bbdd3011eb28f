// Test fixtures of the updater tests: temporary folders, running tools, fresh
// minisign key pairs, a throwaway certificate authority and a local HTTPS server.
#pragma once

#include <string>
#include <vector>

#include "host/core/json.hpp"

namespace perlo::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a program (no shell) with stdout and stderr sent to `log` (or discarded);
// returns its exit status, -1 when it could not be run.
int run(const std::vector<std::string>& argv, const std::string& log = "/dev/null");

// The Python interpreter the tests use.
const char* python3();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

// A minisign key pair made by the minisign tool.
class MinisignKey {
public:
    explicit MinisignKey(const TempDir& dir, const std::string& name);
    // Base64 of the public-key file's text, as the updater's setting holds it.
    std::string pubkey_base64() const;
    // Base64 of the signature file's text for `data`.
    std::string sign(const std::string& data, const std::string& trusted_comment = "", bool legacy = false) const;

private:
    const TempDir& dir_;
    std::string pub_, sec_;
    mutable int counter_ = 0;
};

// A certificate authority and a server certificate for 127.0.0.1, made by openssl.
struct TestPki {
    explicit TestPki(const TempDir& dir, const std::string& name = "ca");
    std::string ca_cert, server_cert, server_key;
};

// The local HTTPS server (tests/unit/updater/https_server.py). Routes are read
// from a JSON file on every request: {"/path": {"status": 200, "body": "text"}}
// or {"body_file": "..."} for bytes from a file. Every request is logged.
class HttpsServer {
public:
    HttpsServer(const TempDir& dir, const TestPki& pki);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    std::string url(const std::string& path) const;
    void set_routes(const perlo::host::json& routes);
    // The requests received so far: [{"path": "...", "headers": {...}}].
    perlo::host::json requests() const;
    void clear_requests();

private:
    const TempDir& dir_;
    int pid_ = -1;
    int port_ = 0;
};

// An address on 127.0.0.1 where nothing listens.
std::string refused_url(const std::string& path);

}  // namespace perlo::test
