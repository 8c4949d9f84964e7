#include "run/watch.h"

#include "ezycom/joined_name.h"

namespace gleaner::run {

std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config) {
  return {ezycom::JoinedNameOrEnd(config.MsgBasePath(), "MSGFAST.BBS"),
          ezycom::JoinedNameOrEnd(config.system_path, "MESSAGES.EZY")};
}

}  // namespace gleaner::run
