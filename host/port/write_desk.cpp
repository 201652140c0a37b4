#include "write_desk.h"

#include <algorithm>
#include <atomic>

#include "port.h"

namespace vxhost {

using Steady = std::chrono::steady_clock;

struct WriteDesk::Job final : WriteTicket {
    enum State { Waiting, Running, Answered };
    Job(const Port& p, WriteJob j, WriteDone d, Steady::time_point due)
        : port(&p), name(p.info().name), job(std::move(j)), done(std::move(d)), deadline(due) {}

    bool move(State from, State to) { return state.compare_exchange_strong(from, to); }
    void answer(WriteAnswer a) {
        if (!unwanted.load()) done(std::move(a));
    }
    void withdraw() override {
        unwanted = true;
        move(Waiting, Answered);
    }

    const Port* port;  // the desk's lock: a reload hands the job over
    std::string name;
    WriteJob job;
    WriteDone done;
    Steady::time_point deadline;
    std::atomic<State> state {Waiting};
    std::atomic<bool> unwanted {false};
};

std::string WriteDesk::lateText(const std::string& port) {
    return "port " + port + " did not carry out the write in time; it was not run";
}

WriteDesk::~WriteDesk() {
    closeAll();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (clock_.joinable()) clock_.join();
}

std::shared_ptr<WriteTicket> WriteDesk::submit(Port& port, WriteJob job, WriteDone done) {
    auto wait = job.timeout.count() > 0 ? job.timeout : port.info().writeWait;
    auto j = std::make_shared<Job>(port, std::move(job), std::move(done), Steady::now() + wait);
    Port* target = &port;
    {
        std::unique_lock lock(mutex_);
        std::string_view notRun;
        if (closed_) {
            ++stopped_;
            notRun = kStoppingText;
        } else if (auto h = std::find_if(handedOver_.begin(), handedOver_.end(), [&](const auto& e) { return e.first == &port; });
                   h != handedOver_.end()) {
            // A face not yet told of the reload: the job goes where the
            // port's queued jobs went.
            if (h->second && carries(*j, port, *h->second)) target = h->second;
            else notRun = h->second ? kPortChangedText : kPortRemovedText;
        }
        if (!notRun.empty()) {
            lock.unlock();
            j->state = Job::Answered;
            WriteAnswer a;
            a.text = notRun;
            j->answer(std::move(a));
            return j;
        }
        j->port = target;
        jobs_.push_back(j);
        if (!clock_.joinable()) clock_ = std::thread([this] { clock(); });
    }
    changed_.notify_all();
    post(*target, j);
    return j;
}

void WriteDesk::post(Port& port, const std::shared_ptr<Job>& job) {
    // On the port's thread, between two polls; the job alone is held, so a
    // task the port drops unrun touches nothing.
    port.tasks().post([j = job, &port] {
        if (!j->move(Job::Waiting, Job::Running)) return;
        WriteAnswer a;
        a.outcome = WriteAnswer::Outcome::Done;
        for (const WriteRequest& r : j->job.requests) {
            a.reports.push_back(port.write(r));
            if (a.reports.back().result != kResultDone) break;
        }
        if (j->move(Job::Running, Job::Answered)) j->answer(std::move(a));
    });
}

void WriteDesk::clock() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        auto now = Steady::now();
        std::vector<std::shared_ptr<Job>> late;
        auto next = now + std::chrono::seconds(60);
        for (const auto& j : jobs_) {
            if (j->state != Job::Waiting) continue;  // a job begun runs to its end
            if (j->deadline > now) {
                next = std::min(next, j->deadline);
                continue;
            }
            if (j->move(Job::Waiting, Job::Answered)) late.push_back(j);
        }
        std::erase_if(jobs_, [](const std::shared_ptr<Job>& j) { return j->state != Job::Waiting; });
        if (!late.empty()) {
            lock.unlock();
            for (auto& j : late) {
                WriteAnswer a;
                a.outcome = WriteAnswer::Outcome::Late;
                a.text = lateText(j->name);
                j->answer(std::move(a));
            }
            lock.lock();
            continue;
        }
        changed_.wait_until(lock, next);
    }
}

std::size_t WriteDesk::answerNotRun(const std::vector<std::shared_ptr<Job>>& jobs, std::string_view text) {
    for (const auto& j : jobs) {
        WriteAnswer a;
        a.outcome = WriteAnswer::Outcome::NotRun;
        a.text = text;
        j->answer(std::move(a));
    }
    return jobs.size();
}

// A request was checked by the rules of the port's plug-in and its protocol
// option: on a port of the same, it is the same request.
bool WriteDesk::carries(const Job& job, const Port& from, const Port& to) {
    if (&from.plugin() != &to.plugin()) return false;
    if (!(from.writeRules().target() == to.writeRules().target())) return false;
    return !job.job.allowedOn || job.job.allowedOn(to);
}

void WriteDesk::handOver(const Port& port, Port* successor) {
    std::vector<std::shared_ptr<Job>> carried, refused;
    {
        std::lock_guard lock(mutex_);
        handedOver_.emplace_back(&port, successor);
        for (const auto& j : jobs_) {
            if (j->port != &port || j->state != Job::Waiting) continue;
            if (successor && carries(*j, port, *successor)) {
                j->port = successor;
                carried.push_back(j);
            } else if (j->move(Job::Waiting, Job::Answered)) {
                refused.push_back(j);
            }
        }
        std::erase_if(jobs_, [](const std::shared_ptr<Job>& j) { return j->state == Job::Answered; });
    }
    for (const auto& j : carried) post(*successor, j);
    answerNotRun(refused, successor ? kPortChangedText : kPortRemovedText);
}

void WriteDesk::endHandOvers() {
    std::lock_guard lock(mutex_);
    handedOver_.clear();
}

void WriteDesk::closeAll() {
    std::vector<std::shared_ptr<Job>> gone;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& j : jobs_)
            if (j->move(Job::Waiting, Job::Answered)) gone.push_back(j);
        std::erase_if(jobs_, [](const std::shared_ptr<Job>& j) { return j->state == Job::Answered; });
    }
    std::size_t n = answerNotRun(gone, kStoppingText);
    std::lock_guard lock(mutex_);
    stopped_ += static_cast<long>(n);
}

long WriteDesk::stoppedJobs() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace vxhost
