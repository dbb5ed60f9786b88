// The object layer over the structure dictionary: the using program's node
// classes, chosen by each record's _type through a class factory, and the
// back-references _sources. A NodeMap is a plain value (copies are deep):
// not thread-safe; give each thread its own copy.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korlib/record.h"

namespace korlib {

// A node of the plant. The using program derives its classes from it and may
// override from_dict to read further fields; its record stays in `d`.
class Node {
 public:
  explicit Node(std::string key) : key_(std::move(key)) {}
  virtual ~Node() = default;

  // Loads the node record (a copy of it) into `d`.
  virtual void from_dict(const Record& record) { d = record; }
  // A deep copy of this node, record included, of the same class.
  virtual std::unique_ptr<Node> clone() const = 0;

  const std::string& key() const { return key_; }

  // The node record: _type, sink, scale, signals, settings, and _sources
  // once add_sources has run.
  Record d = Record::object();

 protected:
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;

 private:
  std::string key_;
};

// Base for the using program's node classes: implements clone() through the
// class's copy constructor. `class Mixer : public NodeOf<Mixer> {...}`.
template <typename Derived>
class NodeOf : public Node {
 public:
  using Node::Node;
  std::unique_ptr<Node> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

// A node class with no behaviour of its own, for tools that need only the
// records (kor structure --sources).
class GenericNode final : public NodeOf<GenericNode> {
 public:
  using NodeOf::NodeOf;
};

// From _type to a constructor that takes the node key.
using NodeConstructor = std::function<std::unique_ptr<Node>(const std::string& key)>;
using ClsFactory = std::map<std::string, NodeConstructor, std::less<>>;

// The constructor of class T, for a ClsFactory entry.
template <typename T>
NodeConstructor node_class() {
  return [](const std::string& key) { return std::make_unique<T>(key); };
}

// A factory that makes a GenericNode for every _type the dictionary names.
ClsFactory generic_cls_factory(const Record& stru);

// Node key -> node object, in insertion order. Copies are deep.
class NodeMap {
 public:
  NodeMap() = default;
  NodeMap(const NodeMap& other);
  NodeMap& operator=(const NodeMap& other);
  NodeMap(NodeMap&&) noexcept = default;
  NodeMap& operator=(NodeMap&&) noexcept = default;

  // Enters `node` under `key`; a node already there is replaced in place.
  void insert(const std::string& key, std::unique_ptr<Node> node);
  // The node under `key`, or nullptr.
  Node* find(std::string_view key);
  const Node* find(std::string_view key) const;
  // The node under `key`; throws Error (kNotFound) when there is none.
  Node& at(std::string_view key);
  const Node& at(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // The records of the nodes as a structure dictionary.
  Record to_dicts() const;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// One object per node, in dictionary order: made by the constructor that
// `cls_factory` holds for the record's _type, with the node key, loaded by
// from_dict. Throws Error (kInvalidArgument) naming the node when a record is
// not an object, has no text _type, or a _type the factory lacks; what a
// constructor or from_dict throws passes through.
NodeMap instances_from_dicts(const Record& dicts, const ClsFactory& cls_factory);

// A deep copy of `objs` in which every node named by another node's sink,
// and then every node named by another node's scale, lists that node's key
// in its _sources (created empty when missing, appended to when present, a
// key already listed not listed again): first the nodes that discharge into
// it, in map order, then those it weighs. Empty or null sink and scale
// fields are passed over. `objs` is left unchanged. Throws Error (kNotFound)
// naming both nodes when a sink or scale names a node the map lacks, and
// (kInvalidArgument) when a sink, scale or existing _sources has the wrong
// shape.
NodeMap add_sources(const NodeMap& objs);

// The structure file `fn` (structure_from_structure_hjson_pre), its node
// objects, with their sources. Throws as those three do.
NodeMap read_structure_from_hjson(const std::string& fn, const ClsFactory& cls_factory);

}  // namespace korlib
