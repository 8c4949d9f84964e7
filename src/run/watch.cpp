/*
 * Joins the two file names to the message base path and the system path.
 */
#include "run/watch.h"

#include "support/file_name.h"

namespace gleaner::run {

std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config) {
  return {JoinedNameOrEnd(config.MsgBasePath(), "MSGFAST.BBS"), JoinedNameOrEnd(config.system_path, "MESSAGES.EZY")};
}

}  // namespace gleaner::run
