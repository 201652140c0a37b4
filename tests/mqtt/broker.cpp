#include "broker.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <mqtt/async_client.h>

extern char** environ;

namespace vxhost::mqtttest {
namespace {

using namespace std::chrono_literals;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Started by root, mosquitto takes another user's rights unless told whose to keep.
std::string runAs() {
    const passwd* me = ::getpwuid(::getuid());
    return me ? "user " + std::string(me->pw_name) + "\n" : "";
}

}  // namespace

Broker::Broker(const std::filesystem::path& dir, const std::string& extra) : dir_(dir), port_(freePort()) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                           << (extra.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "")
                                           << "persistence true\npersistence_location " << dir_.string() << "/\n"
                                           << "max_queued_messages 0\nlog_dest file " << (dir_ / "mosquitto.log").string()
                                           << "\n" << runAs() << extra;
    start();
}

Broker::~Broker() { stop(); }

void Broker::start() {
    if (pid_ > 0) return;
    std::string program = VXTEST_MOSQUITTO;
    std::string conf = (dir_ / "mosquitto.conf").string();
    std::vector<char*> argv {program.data(), const_cast<char*>("-c"), conf.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (accepts(port_)) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("mosquitto did not listen on port " + std::to_string(port_));
}

void Broker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

class Subscriber::Callback final : public mqtt::callback {
public:
    explicit Callback(Subscriber& s) : s_(s) {}
    void message_arrived(mqtt::const_message_ptr msg) override {
        std::lock_guard lock(s_.mutex_);
        s_.received_.push_back(Received {msg->get_topic(), msg->get_payload_str(), msg->is_retained(),
                                       msg->is_duplicate()});
    }

private:
    Subscriber& s_;
};

Subscriber::Subscriber(const std::string& uri, const std::string& clientId, const std::string& filter, bool persistent)
    : callback_(std::make_unique<Callback>(*this)), client_(std::make_unique<mqtt::async_client>(uri, clientId)) {
    client_->set_callback(*callback_);
    mqtt::connect_options opts;
    opts.set_clean_session(!persistent);
    if (persistent) opts.set_automatic_reconnect(1, 1);
    client_->connect(opts)->wait();
    client_->subscribe(filter, 1)->wait();
}

Subscriber::~Subscriber() {
    try {
        if (client_->is_connected()) client_->disconnect()->wait_for(std::chrono::seconds(2));
    } catch (const mqtt::exception&) {
    }
}

std::vector<Received> Subscriber::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Received> Subscriber::on(const std::string& topic) const {
    std::vector<Received> out;
    for (Received& r : received())
        if (r.topic == topic) out.push_back(std::move(r));
    return out;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::milliseconds timeout) const {
    for (auto until = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(20ms)) {
        if (done(received())) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

void Subscriber::publish(const std::string& topic, const std::string& payload) {
    client_->publish(topic, payload, 1, false)->wait();
}

}  // namespace vxhost::mqtttest
