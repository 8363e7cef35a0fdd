// Shutdown hooks of khost's core threads, called by host_stop.
#pragma once

namespace kh {

void timer_thread_stop();
void softirq_stop();

}  // namespace kh

// Provided by the module loader and the device servers.
void kh_internal_modules_unload_all();
void kh_internal_devices_stop_all();
