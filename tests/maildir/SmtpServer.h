// A real SMTP server for a test: Debian's aiosmtpd under /usr/bin/python3 on a free port of
// 127.0.0.1, keeping what it receives in a folder; started by the constructor, stopped by the
// destructor. With a user and password it asks for authentication (in the clear); otherwise, with a
// certificate and key, it offers STARTTLS and takes no mail before it, or speaks TLS from the first
// byte (smtps://).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace maildirtest {

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in a folder. Being its own
// authority, it is trusted only by a client told to (a profile's CA file).
struct TestCertificate {
    std::string cert;
    std::string key;

    explicit TestCertificate(const std::filesystem::path& folder)
        : cert((folder / "cert.pem").string()), key((folder / "key.pem").string()) {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
            "-keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    }
};

// How a server with a certificate offers TLS.
enum class Tls { StartTls, Implicit };

struct ReceivedMail {
    std::string bytes;  // the message exactly as the server took it
    std::string envelope;  // MAIL FROM, then one RCPT TO per line
};

class SmtpServer {
public:
    SmtpServer(const std::filesystem::path& folder, const std::string& user = {}, const std::string& password = {},
               const std::string& tlsCert = {}, const std::string& tlsKey = {}, Tls tls = Tls::StartTls)
        : folder_(folder), implicitTls_(!tlsCert.empty() && tls == Tls::Implicit) {
        std::filesystem::create_directories(folder_);
        port_ = FreePort();
        const std::string script = std::string(TERVANO_SMTP_CAPTURE_DIR) + "/smtp_capture.py";
        std::vector<std::string> args = {"/usr/bin/python3"};
        if (user.empty()) {
            args.insert(args.end(), {"-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_)});
            if (implicitTls_) args.insert(args.end(), {"--smtpscert", tlsCert, "--smtpskey", tlsKey});
            else if (!tlsCert.empty()) args.insert(args.end(), {"--tlscert", tlsCert, "--tlskey", tlsKey});
            args.insert(args.end(), {"-c", "smtp_capture.Capture", folder_.string()});
        } else {
            args.insert(args.end(), {script, std::to_string(port_), folder_.string(), user, password});
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setenv("PYTHONPATH", TERVANO_SMTP_CAPTURE_DIR, 1);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Accepting()) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the SMTP server (/usr/bin/python3 with aiosmtpd) did not start");
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the SMTP server did not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SmtpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int Port() const { return port_; }
    std::string Url() const {
        return std::string(implicitTls_ ? "smtps" : "smtp") + "://127.0.0.1:" + std::to_string(port_);
    }

    // The messages received so far, in order of arrival.
    std::vector<ReceivedMail> Received() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<ReceivedMail> mails;
        for (const auto& f : files) {
            auto env = f;
            env.replace_extension(".env");
            mails.push_back({Slurp(f), Slurp(env)});
        }
        return mails;
    }

private:
    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(s);
            throw std::runtime_error("no free port");
        }
        ::close(s);
        return ntohs(a.sin_port);
    }
    bool Accepting() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    std::filesystem::path folder_;
    bool implicitTls_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace maildirtest
