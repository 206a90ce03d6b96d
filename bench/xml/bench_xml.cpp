// A 10 MB stream of many small stanzas, as a caller meets it: parsed into the
// tree, used (every stanza's sender and text read) and freed, timed as one,
// beside expat alone (handlers that do nothing) and libxml2's reader on the
// same bytes; and the tree written out again.  Every benchmark runs several
// repetitions; the ratios are of the medians, with the spread of the
// repetitions (min..max of the ratio of each repetition to the median of
// expat).
//   targets: parse, use and free within 2x of bare expat; writing faster
//   than parsing.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Pub/XMLParserInterface.h"
#include "bench/BenchRatios.h"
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

// What a reader of the stream does with each stanza: who sent it, and its text.
size_t Use(TXMLTag* Root) {
  size_t n = 0;
  for (TXMLNode* node : *Root->GetNodes()) {
    TXMLTag* t = node->AsTag();
    if (!t) continue;
    n += t->GetAttribute(u"from").size();
    n += t->GetBasicText(t->NodeCount() && t->Name() == u"message" ? u"body" : u"status").size();
  }
  return n;
}

// What a caller pays: the tree built, used and freed.
void BM_TreeParseUseFree(benchmark::State& State) {
  const std::string& doc = Document();
  for (auto _ : State) {
    std::unique_ptr<TXMLTag> t = ParseXMLString(doc);
    if (!t) State.SkipWithError("parse failed");
    benchmark::DoNotOptimize(Use(t.get()));
    t.reset();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

// The compact form, encoded as UTF-8 as it goes to the peers, and dropped.
void BM_TreeSerialize(benchmark::State& State) {
  const std::string& doc = Document();
  std::unique_ptr<TXMLTag> t = ParseXMLString(doc);
  for (auto _ : State) {
    UTF8String out = t->GetXMLUtf8();
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * doc.size()));
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_ExpatBare)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_Libxml2Reader)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_TreeParseUseFree)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_TreeSerialize)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  fotbench::InitializeInterleaved(argc, argv);
  fotbench::TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto& T = rep.Times;
  // The ratio of the medians, and the spread of each repetition against the
  // other side's median.
  auto ratio = [&](const char* A, const char* B, const char* What, double Target) {
    if (T[A].empty() || T[B].empty()) return true;
    double b = fotbench::Median(T[B]), m = fotbench::Median(T[A]) / b;
    auto [lo, hi] = std::minmax_element(T[A].begin(), T[A].end());
    bool ok = Target <= 0 || m <= Target;
    if (Target > 0)
      std::printf("%-34s = %.2f  (%.2f..%.2f)  target <= %.2f: %s\n", What, m, *lo / b, *hi / b, Target,
                  ok ? "met" : "MISSED");
    else
      std::printf("%-34s = %.2f  (%.2f..%.2f)\n", What, m, *lo / b, *hi / b);
    return ok;
  };
  std::printf("\ndocument: %.1f MB, %d repetitions; medians (spread)\n", Document().size() / 1048576.0, kRepetitions);
  bool ok = ratio("BM_TreeParseUseFree", "BM_ExpatBare", "tree parse+use+free / bare expat", 2.0);
  ratio("BM_Libxml2Reader", "BM_ExpatBare", "libxml2 reader / bare expat", 0);
  ratio("BM_TreeParseUseFree", "BM_Libxml2Reader", "tree parse+use+free / libxml2", 0);
  ok = ratio("BM_TreeSerialize", "BM_TreeParseUseFree", "serialise / tree parse+use+free", 1.0) && ok;
  return ok ? 0 : 1;
}
