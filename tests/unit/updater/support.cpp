#include "support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#if !defined(PERLO_UPDATER_TEST_DIR) || !defined(PERLO_PYTHON3)
#error "PERLO_UPDATER_TEST_DIR and PERLO_PYTHON3 must be defined by the build"
#endif

namespace perlo::test {

namespace {

// In the child, stdout and stderr are appended to the log, and stdin reads /dev/null so a tool
// that prompts cannot block. If the log cannot be opened, output stays on the parent's streams.
// execvp searches PATH. If it returns, _exit(127) ends the child without running the parent's exit
// handlers or flushing its copied buffers. The parent gets -1 when fork fails.
pid_t start(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (null_in >= 0) dup2(null_in, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Turns a failed setup step into an exception carrying what, so a missing or failing tool stops
// the fixture.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only
// permissions, so the template string itself becomes the path.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "perlo-upd-test-XXXXXX").string();
    require(mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

// Blocks until the child ends. A failed fork or wait, or a child ended by a signal, gives -1;
// otherwise the result is the child's exit code.
int run(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = start(argv, log);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// PERLO_PYTHON3 comes from the build; the #error above stops compilation when it is missing.
const char* python3() { return PERLO_PYTHON3; }

// A file that cannot be opened reads as an empty string, which the server's port polling meets
// before the port file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    require(out.good(), "could not write " + path);
}

std::string base64(const std::string& bytes) {
    // sodium_base64_encoded_len counts the terminating NUL, so the buffer is one byte longer than
    // the text and is trimmed below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string unbase64(const std::string& text) {
    // Decoded bytes are never more than the base64 characters, so text.size() is enough room; len
    // receives the real length. With nullptr for the ignore set, any whitespace or newline in text
    // makes decoding fail.
    std::string out(text.size(), '\0');
    size_t len = 0;
    require(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0,
            "bad base64 in test data");
    out.resize(len);
    return out;
}

// -W makes the key pair without a password, so signing runs without prompts. The pair is stored as
// name.pub and name.key in the folder.
MinisignKey::MinisignKey(const TempDir& dir, const std::string& name)
    : dir_(dir), pub_(dir.file(name + ".pub")), sec_(dir.file(name + ".key")) {
    require(run({"minisign", "-G", "-W", "-p", pub_, "-s", sec_}) == 0, "minisign -G failed");
}

std::string MinisignKey::pubkey_base64() const { return base64(read_file(pub_)); }

// Each call writes the data to a new numbered file (data-1, data-2, …), so earlier data and
// signatures stay on disk. counter_ is mutable so that a const key can sign. The signature is
// written next to the data with ".minisig" added, and -l asks for a legacy signature. An empty
// trusted_comment is not passed, leaving minisign's own choice.
std::string MinisignKey::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
    std::string file = dir_.file("data-" + std::to_string(++counter_));
    write_file(file, data);
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec_, "-m", file, "-x", file + ".minisig"};
    if (legacy) argv.push_back("-l");
    if (!trusted_comment.empty()) {
        argv.push_back("-t");
        argv.push_back(trusted_comment);
    }
    require(run(argv) == 0, "minisign -S failed");
    return base64(read_file(file + ".minisig"));
}

TestPki::TestPki(const TempDir& dir, const std::string& name) {
    ca_cert = dir.file(name + "-ca.pem");
    std::string ca_key = dir.file(name + "-ca.key");
    server_cert = dir.file(name + "-server.pem");
    server_key = dir.file(name + "-server.key");
    std::string csr = dir.file(name + "-server.csr"), ext = dir.file(name + "-server.ext");
    std::string log = dir.file("openssl.log");
    require(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", ca_cert,
                 "-days", "2", "-subj", "/CN=Perlo Test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                log) == 0,
            "openssl CA failed");
    require(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", server_key, "-out", csr, "-subj",
                 "/CN=127.0.0.1"},
                log) == 0,
            "openssl CSR failed");
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n");
    // -CAcreateserial creates the CA's serial-number file on first use.
    require(run({"openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                 server_cert, "-days", "2", "-extfile", ext},
                log) == 0,
            "openssl signing failed");
}

// The routes file is written before the child starts, so the first request already finds it. The
// port file counts as complete only once it ends with a newline, so a partly written number is
// never parsed. The loop waits at most 500 × 20 ms, about ten seconds, and on timeout the server
// log goes into the exception.
HttpsServer::HttpsServer(const TempDir& dir, const TestPki& pki) : dir_(dir) {
    set_routes(perlo::host::json::object());
    std::string port_file = dir.file("server.port");
    pid_ = start({PERLO_PYTHON3, std::string(PERLO_UPDATER_TEST_DIR) + "/https_server.py", "--cert", pki.server_cert,
                  "--key", pki.server_key, "--routes", dir.file("routes.json"), "--log", dir.file("requests.jsonl"),
                  "--port-file", port_file},
                 dir.file("server.log"));
    require(pid_ > 0, "could not start the HTTPS server");
    // The server writes its port once it listens; poll for it briefly.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
        std::string text = read_file(port_file);
        // stoi reads the digits before the newline.
        if (!text.empty() && text.back() == '\n') port_ = std::stoi(text);
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    require(port_ != 0, "the HTTPS server did not start: " + read_file(dir.file("server.log")));
}

// SIGTERM stops the server, and waitpid reaps it so no zombie or listening process outlives the
// fixture.
HttpsServer::~HttpsServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Writing a temporary file and renaming it replaces routes.json in one step. A server reading it
// on each request therefore sees the old file or the new one, never half of one.
void HttpsServer::set_routes(const perlo::host::json& routes) {
    std::string tmp = dir_.file("routes.json.tmp");
    write_file(tmp, routes.dump());
    std::filesystem::rename(tmp, dir_.file("routes.json"));
}

// The log holds one JSON object per line; lines are parsed in order and empty ones are skipped.
perlo::host::json HttpsServer::requests() const {
    auto out = perlo::host::json::array();
    std::istringstream in(read_file(dir_.file("requests.jsonl")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(perlo::host::json::parse(line));
    return out;
}

// Truncating the log lets a test look only at requests made after this point.
void HttpsServer::clear_requests() { write_file(dir_.file("requests.jsonl"), ""); }

// Binding to port 0 makes the kernel choose a free port, and getsockname reads it back. Closing
// the socket leaves that port with no listener, so a connection is refused unless another process
// takes the port meanwhile.
std::string refused_url(const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    require(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
            "could not pick a free port");
    int port = ntohs(addr.sin_port);
    close(fd);  // nothing listens there afterwards
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace perlo::test
