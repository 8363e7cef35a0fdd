// A recording command transport for the alarm tests: every command sent synchronously is kept
// with its data, array id and path id, and answered with the driver and SCSI status given.
#ifndef LPM_ALARM_TRANSPORT_H
#define LPM_ALARM_TRANSPORT_H

#include <cstdint>
#include <vector>

namespace alarmtest {

struct Sent {
  std::vector<uint8_t> data;
  uint32_t arrayId;
  uint32_t pathId;
};

struct Transport {
  std::vector<Sent> sent;
  uint8_t answerDrv;
  uint8_t answerStatus;
};
extern Transport g_transport;

// Resets the vendor-support recordings and sends through the recording transport.
void Install();
// Sends fail again as without a transport.
void Remove();

}  // namespace alarmtest

#endif
