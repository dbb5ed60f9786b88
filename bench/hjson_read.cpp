// Reading a large structure file: our Hjson reader against the JSON reader
// of the record library on the same content in JSON form (the peer), and on
// the same content in the quoteless, comma-less form plant engineers write.
// Prints throughput and the ratio; asserts nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "korlib/record.h"
#include "korlib/utils/hjson.h"

namespace {

// A plant of `n` nodes, each with the fields a structure node carries.
void make_plant(int n, std::string& json, std::string& hjson) {
  const char* materials[] = {"Aggregate", "Cement", "Water", "Admixture"};
  json = "{\n";
  hjson = "# generated plant\n";
  for (int i = 0; i < n; ++i) {
    const std::string m = materials[i % 4];
    const std::string key = m + "Silo" + std::to_string(i);
    const std::string sink = m + "Bin" + std::to_string(i % 7 + 1);
    const std::string io = std::to_string(100 + i);
    json += "  \"" + key + "\": {\"_type\": \"Silo\", \"sink\": \"" + sink +
            "\", \"number\": " + std::to_string(i) +
            ", \"capacity\": 42.5, \"enabled\": true," +
            " \"signals\": {\"open\": \"IORSH_DO_" + io + "\", \"full\": \"IORSH_DI_" +
            io + "\"}, \"caption\": \"Zásobník " + std::to_string(i) + "\"}" +
            (i + 1 < n ? ",\n" : "\n");
    hjson +=
        key + ": {\n  _type: Silo\n  sink: " + sink + "\n  number: " + std::to_string(i) +
        "\n  capacity: 42.5\n  enabled: true\n  signals: {\n    open: IORSH_DO_" + io +
        "\n    full: IORSH_DI_" + io + "\n  }\n  // operator text\n  caption: Zásobník " +
        std::to_string(i) + "\n}\n";
  }
  json += "}\n";
}

template <typename F>
double best_seconds(int rounds, F&& f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

int run(int nodes) {
  std::string json, hjson;
  make_plant(nodes, json, hjson);
  std::size_t sink = 0;
  const int rounds = nodes > 5000 ? 3 : 15;

  const double peer =
      best_seconds(rounds, [&] { sink += korlib::Record::parse(json).size(); });
  const double ours_json =
      best_seconds(rounds, [&] { sink += korlib::parse_hjson(json).size(); });
  const double ours_hjson =
      best_seconds(rounds, [&] { sink += korlib::parse_hjson(hjson).size(); });

  if (korlib::parse_hjson(json) != korlib::Record::parse(json) ||
      korlib::parse_hjson(hjson) != korlib::Record::parse(json)) {
    std::fprintf(stderr, "hjson_read: readers disagree on the plant\n");
    return 1;
  }
  const auto mbps = [](std::size_t bytes, double s) { return bytes / s / 1e6; };
  std::printf("structure of %d nodes, best of %d runs (%zu)\n", nodes, rounds, sink);
  std::printf("  JSON form,  JSON reader (peer): %8.2f ms  %6.1f MB/s\n", peer * 1e3,
              mbps(json.size(), peer));
  std::printf("  JSON form,  Hjson reader:       %8.2f ms  %6.1f MB/s  ratio %.2f\n",
              ours_json * 1e3, mbps(json.size(), ours_json), peer / ours_json);
  std::printf("  Hjson form, Hjson reader:       %8.2f ms  %6.1f MB/s  ratio %.2f\n",
              ours_hjson * 1e3, mbps(hjson.size(), ours_hjson), peer / ours_hjson);
  return 0;
}

// A quoteless value that starts like a number and then runs on with many
// commas: each comma ends a candidate number, so a reader that re-examines
// the whole value at every comma is quadratic here. Compared with the
// physical limit of reading the same bytes once (a plain scan for the line
// end).
void run_long_line(std::size_t n) {
  const std::string text =
      "note: 1" + std::string(n, ' ') + "x" + std::string(n, ',') + "\n";
  std::size_t sink = 0;
  const double ours = best_seconds(5, [&] {
    sink += korlib::parse_hjson(text)["note"].get_ref<const std::string&>().size();
  });
  const double scan = best_seconds(5, [&] { sink += text.find('\n'); });
  std::printf("one value of %zu bytes with %zu commas (%zu)\n", text.size(), n, sink);
  std::printf("  Hjson reader: %8.2f ms  %6.1f MB/s; plain scan %.3f ms, ratio %.1f\n",
              ours * 1e3, text.size() / ours / 1e6, scan * 1e3, ours / scan);
}

// Many multi-line strings on one line: each one's indentation is the column
// of its opening quotes, which a reader that counts back to the line start
// for every string finds in quadratic time.
void run_multiline_row(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += "'''Cement''' ";
  text += "]\n";
  std::size_t sink = 0;
  const double ours = best_seconds(5, [&] { sink += korlib::parse_hjson(text).size(); });
  const double peer_text = best_seconds(5, [&] {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += "\"Cement\",";
    json.back() = ']';
    sink += korlib::Record::parse(json).size();
  });
  std::printf("%d multi-line strings on one line (%zu)\n", n, sink);
  std::printf(
      "  Hjson reader: %8.2f ms  %6.1f MB/s; JSON reader on the same list %.2f ms, ratio "
      "%.2f\n",
      ours * 1e3, text.size() / ours / 1e6, peer_text * 1e3, peer_text / ours);
}

}  // namespace

int main() {
  int status = 0;
  for (const int nodes : {200, 2000, 20000}) status |= run(nodes);
  for (const std::size_t n : {10000, 100000, 1000000}) run_long_line(n);
  for (const int n : {1000, 10000, 100000}) run_multiline_row(n);
  return status;
}
