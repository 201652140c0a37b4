#include "point_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "point_cells.h"
#include "point_check.h"
#include "point_names.h"
#include "point_parse.h"

namespace vxhost {

void settlePoints(PortConfig& port, const std::string& configFile, const PointFileSource& files) {
    port.pointsGenerated = port.pointsFile.empty() && port.points.empty();
    if (port.pointsGenerated) return;
    if (!port.pointsFile.empty()) {
        const std::string cannot = "cannot read the point list '" + port.pointsFile + "': ";
        if (!files) throw ConfigError(configFile, port.pointsLine, cannot + "no folder to read it from");
        PointFile file;
        try {
            file = files(port.pointsFile);
        } catch (const std::runtime_error& e) {
            throw ConfigError(configFile, port.pointsLine, cannot + e.what());
        }
        std::vector<PointDef> points = parsePointCsv(file.text, file.name);
        points.insert(points.end(), std::make_move_iterator(port.points.begin()), std::make_move_iterator(port.points.end()));
        port.points = std::move(points);
    }
    checkPoints(port, port.points);
}

void settlePointCells(PortConfig& port, const Plugin& plugin) {
    askCells(port, plugin);
    if (!port.pointsGenerated) checkPointCells(port, port.points);
}

std::vector<PointDef> portPoints(const PortConfig& port) {
    return port.pointsGenerated ? generatedPoints(port) : port.points;
}

PointFileSource pointFilesIn(const std::filesystem::path& folder) {
    return [folder](const std::string& written) {
        namespace fs = std::filesystem;
        fs::path path = fs::path(written).is_absolute() ? fs::path(written) : (folder / written).lexically_normal();
        std::error_code ec;
        if (fs::is_directory(path, ec)) throw std::runtime_error("it is a folder");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error(std::strerror(errno));
        PointFile file {path.string(), {}};
        char buf[8192];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            file.text.append(buf, static_cast<std::size_t>(in.gcount()));
            if (file.text.size() > kMaxPointFileSize)
                throw std::runtime_error("larger than " + std::to_string(kMaxPointFileSize / (1024 * 1024)) + " MiB");
        }
        if (in.bad()) throw std::runtime_error(std::strerror(errno));
        return file;
    };
}

}  // namespace vxhost
