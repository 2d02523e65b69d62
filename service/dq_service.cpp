// Placeholder of the service object.
#include "service/dq_service.h"

#include <memory>

#include "platform/log.h"

namespace {
std::unique_ptr<DQService>& service() {
  static std::unique_ptr<DQService> s;
  return s;
}
}  // namespace

DQService& DQService::sharedService() {
  if (!service()) {
    service() = std::make_unique<DQService>();
    ZLOGI("service") << "service object created";
  }
  return *service();
}

bool DQService::exists() { return service() != nullptr; }
void DQService::callInitializationThread() { ++initializations_; }
void DQService::resetForTesting() { service().reset(); }
