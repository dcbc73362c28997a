#pragma once
// The process-wide CarPlay store: templates, trips and navigation sessions by the
// bundle's ids, the connection state and the car's interface controller and window.
// Nothing is ever removed. The maps are used from the main queue and from the
// global queue on which lists are built, so they sit behind one mutex.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/carplay/CPInterfaceController.h"
#include "platform/carplay/CPTemplate.h"

namespace carplay {
class CPTrip;
class CPNavigationSession;
}  // namespace carplay

namespace media {

class RNCPStore {
 public:
  static RNCPStore& sharedManager();

  std::shared_ptr<carplay::CPTemplate> findTemplateById(const std::string& templateId) const;
  void setTemplate(const std::string& templateId, std::shared_ptr<carplay::CPTemplate> carTemplate);
  std::shared_ptr<carplay::CPTrip> findTripById(const std::string& tripId) const;
  void setTrip(const std::string& tripId, std::shared_ptr<carplay::CPTrip> trip);
  std::shared_ptr<carplay::CPNavigationSession> findNavigationSessionById(const std::string& sessionId) const;
  void setNavigationSession(const std::string& sessionId, std::shared_ptr<carplay::CPNavigationSession> session);

  bool isConnected() const;
  void setConnected(bool connected);
  std::shared_ptr<carplay::CPInterfaceController> interfaceController() const;
  void setInterfaceController(std::shared_ptr<carplay::CPInterfaceController> controller);
  std::shared_ptr<carplay::CPWindow> window() const;
  void setWindow(std::shared_ptr<carplay::CPWindow> window);

  // Forgets everything, as a new process does.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<carplay::CPInterfaceController> interfaceController_;
  std::shared_ptr<carplay::CPWindow> window_;
  std::map<std::string, std::shared_ptr<carplay::CPTemplate>> templatesStore_;
  std::map<std::string, std::shared_ptr<carplay::CPTrip>> tripsStore_;
  std::map<std::string, std::shared_ptr<carplay::CPNavigationSession>> navigationSessionsStore_;
  bool connected_ = false;
};

}  // namespace media
