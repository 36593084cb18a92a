#pragma once
// The operator's sending settings (section 发送设置 of 配置.ini), read at each use.
namespace qm {

// 暂停保护 "1": a pass that would pause more than half of its platform's published tasks (and at
// least five) pauses none of them that pass. Default off.
bool pause_brake_on();
// 并发: how many site requests a collector keeps in flight, 1 to 16; anything else reads as 4.
int requests_in_flight();
inline constexpr int kDefaultRequestsInFlight = 4;
inline constexpr int kMaxRequestsInFlight = 16;

}  // namespace qm
