// Where the faces' writes go (FaceRun::submit): each job is posted to its
// port's thread, runs there between two polls, and is answered exactly once,
// in the same words for every face: with its reports when it ran; as late
// when it had not begun when its time was up (and then it never runs); as
// not run when the run ends first, or a reload takes its port away and it
// cannot go over to the port made in its place.  A job that has begun runs
// to its end (the plug-in's own time-outs bound it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "run.h"

namespace vxhost {

class Port;

class WriteDesk {
public:
    WriteDesk() = default;
    // Answers every job not yet run.
    ~WriteDesk();
    WriteDesk(const WriteDesk&) = delete;
    WriteDesk& operator=(const WriteDesk&) = delete;

    std::shared_ptr<WriteTicket> submit(Port& port, WriteJob job, WriteDone done);
    // A reload took the port away (its thread has ended): its jobs not yet
    // run go over to `successor`, the port made in its place, when they may
    // run there (same plug-in, same write rules, WriteJob::allowedOn), and
    // keep their time; the others, and all of them when there is no
    // successor (the port was removed), are answered as not run:
    // kPortChangedText, kPortRemovedText.  Until endHandOvers(), a job
    // submitted to `port` (by a face not yet told of the new ports) goes the
    // same way, after the jobs handed over before it.
    void handOver(const Port& port, Port* successor);
    // The faces have the new ports: the ports handed over are forgotten.
    void endHandOvers();
    // The run is ending (a stop was asked for, or its polls have ended):
    // every job not yet run is answered as not run, "not run: vxhost is
    // stopping", and so is every job submitted from now on, at once.  A job
    // begun runs to its end.
    void closeAll();
    // The jobs closeAll() answered, and those submitted after it.
    long stoppedJobs() const;

    // The words of a late answer.
    static std::string lateText(const std::string& port);

private:
    struct Job;
    void clock();
    // Hands the job to the port's thread.
    static void post(Port& port, const std::shared_ptr<Job>& job);
    static bool carries(const Job& job, const Port& from, const Port& to);
    // Answers the jobs as not run; returns how many.
    static std::size_t answerNotRun(const std::vector<std::shared_ptr<Job>>& jobs, std::string_view text);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Job>> jobs_;  // not yet answered, or answered and not yet dropped
    bool closed_ = false;  // closeAll() came
    long stopped_ = 0;     // answered by closeAll() or after it
    bool ending_ = false;
    // The ports handed over by the reload in progress, each with its
    // successor (none: removed).
    std::vector<std::pair<const Port*, Port*>> handedOver_;
    std::thread clock_;  // answers the jobs whose time is up; started with the first job
};

}  // namespace vxhost
