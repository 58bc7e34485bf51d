// The terminal environment: server addresses and paths from the settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config_keys.h"
#include "ini_file.h"

// Settings and fixed values of the terminal. The implementation comes from Instance(); the URL
// helpers here are shared by every implementation.
class ITerminalEnvironment {
 public:
  virtual ~ITerminalEnvironment() = default;
  static ITerminalEnvironment& Instance();
  // Forgets the instance so that the next use reads the settings again.
  static void ResetForTest();

  virtual std::string GetServerAddressList() = 0;
  virtual std::string GetName() = 0;
  virtual void SetServerAddressList(const std::string& list) = 0;
  virtual uint32_t GetPinEntryTimeout() = 0;
  virtual void SetPinEntryTimeout(uint32_t ms) = 0;
  virtual std::string GetPrinterFileName() = 0;
  virtual void ReloadAfterUpdatingFiles() = 0;
  virtual const TIniFile& GetConfigFile() = 0;

  uint16_t GetDefaultHttpPort() const { return 80; }
  std::string GetServerURLprefix(const std::string& address) const { return "http://" + address + "/tarn2-web"; }
  std::string GetServerURLsuffix();
};

// Takes the server list from CONFIG.INI's HostURL and returns fixed values for the rest. Its
// setters and reload discard their input.
class TDavizEnvironment : public ITerminalEnvironment {
 public:
  // config_ is built from CONFIG.INI in the ini folder when the environment is created.
  TDavizEnvironment() : config_("CONFIG.INI", PathToIni) {}
  std::string GetServerAddressList() override { return ConfigText(config_, ConfigKey::kHostURL); }
  std::string GetName() override { return "ECR"; }
  void SetServerAddressList(const std::string&) override {}
  uint32_t GetPinEntryTimeout() override { return 30000; }
  void SetPinEntryTimeout(uint32_t) override {}
  std::string GetPrinterFileName() override { return "cheque.txt"; }
  void ReloadAfterUpdatingFiles() override {}
  const TIniFile& GetConfigFile() override { return config_; }

 private:
  TIniFile config_;
};
