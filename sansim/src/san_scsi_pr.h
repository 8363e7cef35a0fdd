// Reservations of a simulated LUN: SPC persistent reservations with registrations per I_T nexus
// (host port x target port) and SCSI-2 RESERVE/RELEASE per nexus. The state lives with the LUN,
// so it survives link loss.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "san_cmd.h"

namespace sansim {

// The nexus a command came through: "<host port>|<target port>".
std::string scsi_pr_nexus(const ScsiCmd& c);
// True when the LUN's reservations refuse this command on its nexus (status set to CONFLICT).
bool scsi_pr_conflict(ScsiCmd& c);
// The reservation state for "san show"; null when the LUN never saw a reservation command.
nlohmann::json scsi_pr_json(const Lun& lun);
// One PERSISTENT RESERVE action of any nexus (a foreign initiator's too), with the request
// {"action": "register"|"register_ignore"|"reserve"|"release"|"clear"|"preempt"|
//  "preempt_abort"|"read_keys"|"read_reservation"|"reserve6"|"release6", "key", "sa_key",
//  "type", "aptpl"}; the answer holds the SCSI status and, for reads, the keys or reservation.
nlohmann::json scsi_pr_action(Lun& lun, const std::string& nexus, const nlohmann::json& req);

}  // namespace sansim
