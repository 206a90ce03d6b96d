// Parsing a 10 MB document of many small stanzas into the tree and writing
// it out again, beside expat alone (handlers that do nothing) and libxml2's
// reader on the same bytes.  Prints the ratios at the end.
//   target: tree building within 2x of bare expat; writing at least as fast
//   as parsing.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <map>
#include <string>

#include "Pub/XMLParserInterface.h"
#include "platform/rtl/StrUtils.h"

namespace {

const std::string& Document() {
  static const std::string doc = [] {
    std::string s =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "to='example.com' version='1.0'>";
    for (int i = 0; s.size() < 10 * 1024 * 1024; ++i) {
      std::string n = std::to_string(i);
      s += "<message from='user" + n + "@example.com/Fotarin' to='friend@example.com' type='chat' id='m" +
           n + "'><body>Hello &amp; welcome, message " + n +
           " 你好，这是一条消息</body><x xmlns='jabber:x:event'><composing/></x></message>"
           "<presence from='contact" + n + "@example.com'><show>away</show><status>外出</status></presence>";
    }
    s += "</stream:stream>";
    return s;
  }();
  return doc;
}

void NoStart(void*, const XML_Char*, const XML_Char**) {}
void NoEnd(void*, const XML_Char*) {}
void NoText(void*, const XML_Char*, int) {}

void BM_ExpatBare(benchmark::State& State) {
  const std::string& doc = Document();
  for (auto _ : State) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, NoStart, NoEnd);
    XML_SetCharacterDataHandler(p, NoText);
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
      State.SkipWithError("expat failed");
    XML_ParserFree(p);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

void BM_Libxml2Reader(benchmark::State& State) {
  const std::string& doc = Document();
  for (auto _ : State) {
    xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8", 0);
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
    }
    if (ret != 0) State.SkipWithError("libxml2 failed");
    xmlFreeTextReader(r);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

// Building the tree; freeing it is timed on its own below.
void BM_TreeParse(benchmark::State& State) {
  const std::string& doc = Document();
  for (auto _ : State) {
    std::unique_ptr<TXMLTag> t = ParseXMLString(doc);
    if (!t) State.SkipWithError("parse failed");
    State.PauseTiming();
    t.reset();
    State.ResumeTiming();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

void BM_TreeFree(benchmark::State& State) {
  const std::string& doc = Document();
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TXMLTag> t = ParseXMLString(doc);
    State.ResumeTiming();
    t.reset();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

// The compact form, encoded as UTF-8 as it goes to the peers.
void BM_TreeSerialize(benchmark::State& State) {
  const std::string& doc = Document();
  std::unique_ptr<TXMLTag> t = ParseXMLString(doc);
  for (auto _ : State) {
    UTF8String out = t->GetXMLUtf8();
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

BENCHMARK(BM_ExpatBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Reader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSerialize)->Unit(benchmark::kMillisecond);

// Console output plus the time per run of each benchmark, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    // With repetitions, the median stands for the benchmark.
    for (const Run& r : Runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = [&](const char* n) { return rep.Times.count(n) ? rep.Times[n] : 0.0; };
  double expat = t("BM_ExpatBare"), xml2 = t("BM_Libxml2Reader"), tree = t("BM_TreeParse"),
         ser = t("BM_TreeSerialize"), fre = t("BM_TreeFree");
  std::printf("\ndocument: %.1f MB\n", Document().size() / 1048576.0);
  if (expat > 0 && tree > 0)
    std::printf("tree parse / bare expat     = %.2f  (target <= 2.00)\n", tree / expat);
  if (expat > 0 && xml2 > 0) std::printf("libxml2 reader / bare expat = %.2f\n", xml2 / expat);
  if (tree > 0 && xml2 > 0) std::printf("tree parse / libxml2 reader = %.2f\n", tree / xml2);
  if (expat > 0 && fre > 0) std::printf("tree free / bare expat      = %.2f\n", fre / expat);
  if (tree > 0 && ser > 0)
    std::printf("serialise / tree parse      = %.2f  (target <= 1.00)\n", ser / tree);
  return 0;
}
