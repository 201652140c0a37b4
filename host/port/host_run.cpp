#include "host_run.h"

namespace vxhost {

void HostRun::setPorts(const std::vector<Port*>& ports) {
    std::lock_guard lock(mutex_);
    ports_ = ports;
}

void HostRun::withRunningPorts(const std::function<void(const std::vector<Port*>&)>& f) const {
    std::lock_guard lock(mutex_);
    f(ports_);
}

void HostRun::withPorts(const std::function<void(std::span<PortHandle* const>)>& f) const {
    std::lock_guard lock(mutex_);
    std::vector<PortHandle*> handles(ports_.begin(), ports_.end());
    f(handles);
}

void HostRun::portsGone(const std::vector<Port*>& gone, const std::vector<Port*>& ports) {
    for (Port* p : gone) {
        Port* successor = nullptr;
        for (Port* q : ports)
            if (q != p && q->config().name == p->config().name) successor = q;
        desk_.handOver(*p, successor);
    }
}

void HostRun::countReload(bool applied) {
    std::lock_guard lock(mutex_);
    ++(applied ? applied_ : refused_);
}

std::uint64_t HostRun::reloads(bool applied) const {
    std::lock_guard lock(mutex_);
    return applied ? applied_ : refused_;
}

void HostRun::setFaces(std::vector<Face*> faces) {
    std::lock_guard lock(mutex_);
    faces_ = std::move(faces);
}

// Every handle the faces have is one of the run's ports.
std::unique_ptr<Listening> HostRun::listen(PortHandle& port, Listener& listener) {
    return static_cast<Port&>(port).listen(listener);
}

std::shared_ptr<WriteTicket> HostRun::submit(PortHandle& port, WriteJob job, WriteDone done) {
    return desk_.submit(static_cast<Port&>(port), std::move(job), std::move(done));
}

std::vector<Measure> HostRun::measures() const {
    std::lock_guard lock(mutex_);
    std::vector<Measure> all;
    for (const Face* f : faces_)
        for (Measure& m : f->measures()) all.push_back(std::move(m));
    return all;
}

std::optional<FaceDocument> HostRun::document(std::string_view face) {
    const FaceRow* row = findFaceRow(face, rows_);
    if (!row) return std::nullopt;
    try {
        return faceModule(*row).document(*this);
    } catch (const std::runtime_error& e) {
        events_.notice(e.what(), LogLevel::Error);
        return std::nullopt;
    }
}

}  // namespace vxhost
