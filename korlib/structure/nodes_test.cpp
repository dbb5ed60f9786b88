/*
 * Follows a plant from JSON text to linked node objects and checks what comes out at each stage.
 * parse_json gives the record, instances_from_dicts builds a NodeMap with the constructors in
 * kFactory, and add_sources returns a linked copy of that map; the last test runs the same path
 * from a file. The tests share only constants, so they can run in any order. Where a message
 * matters, ADD_FAILURE stands right after the call that must throw, so a call that quietly
 * succeeds fails the test too.
 */
#include "korlib/structure/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;

// A using program's classes: a mixer that reads its volume on loading.
class TestMixer : public NodeOf<TestMixer> {
 public:
  using NodeOf::NodeOf;
  void from_dict(const Record& record) override {
    // The base call fills `d`. Without it the record would stay an empty object, and add_sources
    // would find no sink or scale to follow.
    Node::from_dict(record);
    // A record without a volume loads as 0.0, as Mixer1 does in the tests that give it only a
    // sink.
    volume = record.value("volume", 0.0);
  }
  // Held outside `d`, so it survives a copy only if the whole derived object is copied, not just
  // its record.
  double volume = 0;
};
class TestNode : public NodeOf<TestNode> {
 public:
  using NodeOf::NodeOf;
};

// Several _type texts may lead to one class: four of them make a TestNode here. "Lift" has no
// entry, and the refusal test depends on that.
const ClsFactory kFactory = {{"Mixer", node_class<TestMixer>()},
                             {"Bin", node_class<TestNode>()},
                             {"Scale", node_class<TestNode>()},
                             {"Silo", node_class<TestNode>()},
                             {"Final", node_class<TestNode>()}};

// AggregateBin1 is the busy node: two silos discharge into it and CementSilo1 names it as its
// scale. The null scale and the empty sink are links to be passed over. Key order matters, because
// the expected key list and _sources lists follow it.
const char* const kPlant = R"({
  "Final": {"_type": "Final"},
  "Mixer1": {"_type": "Mixer", "volume": 1.5, "sink": "Final"},
  "AggregateScale1": {"_type": "Scale"},
  "AggregateBin1": {"_type": "Bin", "sink": "Mixer1", "scale": "AggregateScale1"},
  "AggregateSilo1": {"_type": "Silo", "sink": "AggregateBin1"},
  "AggregateSilo2": {"_type": "Silo", "sink": "AggregateBin1", "scale": null},
  "CementSilo1": {"_type": "Silo", "sink": "", "scale": "AggregateBin1"}
})";

TEST(InstancesFromDicts, BuildsTheFactorysClassesInOrder) {
  const NodeMap objs = instances_from_dicts(parse_json(kPlant), kFactory);
  std::vector<std::string> keys;
  for (const auto& [key, node] : objs) keys.push_back(key);
  // Compared as a sequence: a container sorted by key would put AggregateBin1 first and Final
  // after CementSilo1.
  EXPECT_EQ(keys, (std::vector<std::string>{"Final", "Mixer1", "AggregateScale1",
                                            "AggregateBin1", "AggregateSilo1",
                                            "AggregateSilo2", "CementSilo1"}));
  const auto* mixer = dynamic_cast<const TestMixer*>(&objs.at("Mixer1"));
  // ASSERT rather than EXPECT, because the lines below dereference the pointer, which is null when
  // the factory made another class.
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(mixer->key(), "Mixer1");
  EXPECT_EQ(mixer->volume, 1.5);
  EXPECT_EQ(mixer->d["sink"], "Final");
}

TEST(InstancesFromDicts, RefusesRecordsWithoutAClass) {
  // The three ways a record fails to lead to a class: no _type, a _type that kFactory lacks, and a
  // value that is not an object.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"Lift1": {"sink": "Mixer1"}})", "Lift1 has no _type"},
      {R"({"Lift1": {"_type": "Lift"}})", "Lift1: no node class for _type Lift"},
      {R"({"Lift1": 3})", "Lift1 is not a record"},
  };
  for (const auto& [text, message] : cases) {
    try {
      instances_from_dicts(parse_json(text), kFactory);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(AddSources, ListsFeedersThenWeighedNodesOnACopy) {
  const NodeMap objs = instances_from_dicts(parse_json(kPlant), kFactory);
  const NodeMap linked = add_sources(objs);
  // The sink pass enters AggregateSilo1 and AggregateSilo2, then the scale pass appends
  // CementSilo1.
  EXPECT_EQ(to_json_text(linked.at("AggregateBin1").d["_sources"]),
            R"(["AggregateSilo1", "AggregateSilo2", "CementSilo1"])");
  EXPECT_EQ(to_json_text(linked.at("AggregateScale1").d["_sources"]),
            R"(["AggregateBin1"])");
  // Final stands before Mixer1 in the map, so a link must also reach a node that was passed
  // earlier.
  EXPECT_EQ(to_json_text(linked.at("Final").d["_sources"]), R"(["Mixer1"])");
  // A node that no other node names gets no _sources field at all, not an empty list.
  EXPECT_FALSE(linked.at("AggregateSilo1").d.contains("_sources"));
  // The map passed in is untouched, and the copy is deep: the class stays.
  EXPECT_FALSE(objs.at("AggregateBin1").d.contains("_sources"));
  // The cast to a reference throws std::bad_cast if the copy lost its class, which also fails the
  // test.
  EXPECT_EQ(dynamic_cast<const TestMixer&>(linked.at("Mixer1")).volume, 1.5);
}

TEST(AddSources, AppendsToSourcesAStructureFileHoldsOnce) {
  const NodeMap objs = instances_from_dicts(
      parse_json(R"({"Final": {"_type": "Final", "_sources": ["Old"]},
                     "Mixer1": {"_type": "Mixer", "sink": "Final"}})"),
      kFactory);
  const NodeMap linked = add_sources(objs);
  // "Old" is no node of this map and still stays: entries already present are kept as they are,
  // and new ones go behind them.
  EXPECT_EQ(to_json_text(linked.at("Final").d["_sources"]), R"(["Old", "Mixer1"])");
  // A structure saved with its sources and linked again lists each once.
  EXPECT_EQ(to_json_text(add_sources(linked).at("Final").d["_sources"]),
            R"(["Old", "Mixer1"])");
}

TEST(AddSources, ASinkOrScaleNamingNoNodeIsAnError) {
  for (const char* field : {"sink", "scale"}) {
    Record stru = parse_json(R"({"AggregateBin1": {"_type": "Bin"}})");
    // The map holds AggregateBin1 alone, so this target cannot be found, whichever of the two
    // fields names it.
    stru["AggregateBin1"][field] = "AggregateScale7";
    try {
      add_sources(instances_from_dicts(stru, kFactory));
      ADD_FAILURE() << field;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
      EXPECT_THAT(e.what(), HasSubstr("AggregateBin1: its " + std::string(field) +
                                      " AggregateScale7 is not a node"));
    }
  }
}

TEST(NodeMap, CopiesAreDeep) {
  NodeMap a = instances_from_dicts(parse_json(kPlant), kFactory);
  NodeMap b = a;
  // Only the record changes; the member TestMixer::volume stays 1.5 in both maps, which is why the
  // checks read `d`.
  b.at("Mixer1").d["volume"] = 2.0;
  EXPECT_EQ(a.at("Mixer1").d["volume"], 1.5);
  // Copy assignment onto a map that already holds nodes, as against the copy construction above.
  a = b;
  EXPECT_EQ(a.at("Mixer1").d["volume"], 2.0);
  // Equal values would also be seen if both maps shared one node, so the addresses are compared as
  // well.
  EXPECT_NE(&a.at("Mixer1"), &b.at("Mixer1"));
}

TEST(ReadStructureFromHjson, ReadsBuildsAndLinks) {
  testing::ScratchDir dir;
  const std::string fn = dir / "structure.hjson";
  testing::write_file(
      fn, "Final: {\n  _type: Final\n}\nMixer1: {\n  _type: Mixer\n  sink: Final\n}\n");
  const NodeMap objs = read_structure_from_hjson(fn, kFactory);
  // The whole record is compared, which shows that linking adds _sources behind the fields read
  // and changes nothing else.
  EXPECT_EQ(to_json_text(objs.at("Final").d),
            R"({"_type": "Final", "_sources": ["Mixer1"]})");

  // The closing brace is left out, so the same path now holds text that cannot be parsed.
  testing::write_file(fn, "Final: {\n  _type: Final\n");
  EXPECT_THROW(read_structure_from_hjson(fn, kFactory), Error);
  EXPECT_THROW(read_structure_from_hjson(dir / "missing.hjson", kFactory), Error);
}

}  // namespace
}  // namespace korlib
