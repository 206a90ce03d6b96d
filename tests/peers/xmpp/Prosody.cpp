/*
 * Writes a Prosody configuration from the template, registers accounts through prosodyctl and runs
 * the server. Prepare comes first: Register and Start both work from the config file it writes,
 * and Register also uses the host it stores.
 */
#include "tests/peers/xmpp/Prosody.h"

#include <sys/stat.h>

#include <random>

namespace fotpeers {

namespace {
std::string TemplateFile() { return std::string(FOT_XMPP_PEERS_DIR) + "/prosody.cfg.lua.in"; }
}  // namespace

bool Prosody::Prepare(const std::string& Host, const TestCA::Cert& Cert) {
  FHost = Host;
  FPort = FreePort();
  // The client and component listeners need different ports, so draw again on a match.
  do FComponentPort = FreePort();
  while (FComponentPort == FPort);
  FComponentSecret.clear();
  std::random_device rd;
  for (int i = 0; i < 32; ++i) FComponentSecret.push_back("0123456789abcdef"[rd() % 16]);
  mkdir((Dir() + "/data").c_str(), 0700);
  WriteFile(ConfigFile(), Render(ReadFile(TemplateFile()), {{"DIR", Dir()},
                                                            {"PORT", std::to_string(FPort)},
                                                            {"COMPONENT_PORT", std::to_string(FComponentPort)},
                                                            {"COMPONENT_SECRET", FComponentSecret},
                                                            {"HOST", Host},
                                                            {"CERT", Cert.CertFile},
                                                            {"KEY", Cert.KeyFile}}));
  // The config is written either way; the result only tells whether prosody was found.
  return !FindProgram("prosody").empty();
}

bool Prosody::Register(const std::string& User, const std::string& Password) {
  return Run({FindProgram("prosodyctl"), "--config", ConfigFile(), "register", User, FHost, Password},
             Dir() + "/prosodyctl.log") == 0;
}

bool Prosody::Start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Launch({FindProgram("prosody"), "--config", ConfigFile(), "-F"}, FPort)) return true;
    // The port was taken meanwhile: move to another one.
    FPort = FreePort();
    std::string conf = ReadFile(ConfigFile());
    // Only the text before the closing " }" is replaced, so "c2s_ports = { 5222 }" becomes
    // "c2s_ports = { 5301 }". The template has to keep this exact spelling, or Start gives up. The
    // component port stays as Prepare chose it.
    size_t a = conf.find("c2s_ports = { ");
    size_t b = conf.find(" }", a);
    if (a == std::string::npos || b == std::string::npos) return false;
    conf.replace(a, b - a, "c2s_ports = { " + std::to_string(FPort));
    WriteFile(ConfigFile(), conf);
  }
  return false;
}

}  // namespace fotpeers
