/*
 * Turns a structure of plain records into node objects and back, and links the nodes to each
 * other. instances_from_dicts picks a class for each record by its _type, and NodeMap owns the
 * resulting nodes in insertion order, with an index from key to position. add_sources then works
 * on a finished map, as a sink or scale may name a node that comes later.
 */
#include "korlib/structure/nodes.h"

#include "korlib/error.h"
#include "korlib/structure/structure_file.h"

namespace korlib {

// Nodes of the same _type share one entry, since emplace keeps the first. Records without a usable
// _type are skipped here without an error; instances_from_dicts is the one that refuses them.
ClsFactory generic_cls_factory(const Record& stru) {
  ClsFactory factory;
  if (!stru.is_object()) return factory;
  for (const auto& [key, record] : stru.items()) {
    if (!record.is_object()) continue;
    const auto type = record.find("_type");
    if (type != record.end() && type->is_string()) {
      factory.emplace(type->get<std::string>(), node_class<GenericNode>());
    }
  }
  return factory;
}

// The nodes are cloned, so the two maps share none. The index can be copied as it is, because the
// clones keep the same positions.
NodeMap::NodeMap(const NodeMap& other) : index_(other.index_) {
  entries_.reserve(other.entries_.size());
  for (const auto& [key, node] : other.entries_)
    entries_.emplace_back(key, node->clone());
}

NodeMap& NodeMap::operator=(const NodeMap& other) {
  if (this != &other) {
    // The copy is finished before this map changes, so a clone that throws leaves the old content
    // in place.
    NodeMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void NodeMap::insert(const std::string& key, std::unique_ptr<Node> node) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    // A known key keeps its position and gets the new node. The old node is destroyed, so pointers
    // that find() returned for it are no longer valid.
    entries_[it->second].second = std::move(node);
    return;
  }
  // The size before the append is the position of the new entry. The index stores positions, so
  // entries must not be reordered or removed without updating it.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, std::move(node));
}

Node* NodeMap::find(std::string_view key) {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

const Node* NodeMap::find(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

Node& NodeMap::at(std::string_view key) {
  Node* node = find(key);
  if (!node) throw Error(ErrorKind::kNotFound, "no node " + std::string(key));
  return *node;
}

const Node& NodeMap::at(std::string_view key) const {
  const Node* node = find(key);
  if (!node) throw Error(ErrorKind::kNotFound, "no node " + std::string(key));
  return *node;
}

Record NodeMap::to_dicts() const {
  Record out = Record::object();
  for (const auto& [key, node] : entries_) out[key] = node->d;
  return out;
}

NodeMap instances_from_dicts(const Record& dicts, const ClsFactory& cls_factory) {
  if (!dicts.is_object()) {
    throw Error(ErrorKind::kInvalidArgument, "the structure is not a map of nodes");
  }
  NodeMap objs;
  for (const auto& [key, record] : dicts.items()) {
    if (!record.is_object()) {
      throw Error(ErrorKind::kInvalidArgument,
                  "node " + key + " is not a record of fields");
    }
    const auto type = record.find("_type");
    if (type == record.end() || !type->is_string()) {
      throw Error(ErrorKind::kInvalidArgument, "node " + key + " has no _type");
    }
    const auto& name = type->get_ref<const std::string&>();
    const auto cls = cls_factory.find(name);
    if (cls == cls_factory.end()) {
      throw Error(ErrorKind::kInvalidArgument,
                  "node " + key + ": no node class for _type " + name);
    }
    // The node is filled before it goes into the map. When a later record is bad, the exception
    // discards the whole map, so the caller gets no partial structure.
    std::unique_ptr<Node> node = cls->second(key);
    node->from_dict(record);
    objs.insert(key, std::move(node));
  }
  return objs;
}

namespace {

// Appends `key` to the _sources of the node that `value`, the node's sink or
// scale field, names.
void link(NodeMap& objs, const std::string& key, const Record& value, const char* field) {
  // Null and, further down, an empty key mean that the node has no such target, which is not an
  // error.
  if (value.is_null()) return;
  if (!value.is_string()) {
    throw Error(ErrorKind::kInvalidArgument,
                "node " + key + ": " + field + " is not a node key");
  }
  const auto& target_key = value.get_ref<const std::string&>();
  if (target_key.empty()) return;
  Node* target = objs.find(target_key);
  if (!target) {
    throw Error(ErrorKind::kNotFound, "node " + key + ": its " + field + " " +
                                          target_key + " is not a node of the structure");
  }
  // The index operator adds a null _sources when the field is missing, and the next line turns it
  // into an empty list.
  Record& sources = target->d["_sources"];
  if (sources.is_null()) sources = Record::array();
  if (!sources.is_array()) {
    throw Error(ErrorKind::kInvalidArgument,
                "node " + target_key + ": _sources is not a list");
  }
  // A structure file saved with its sources already lists this node.
  for (const Record& listed : sources) {
    if (listed == key) return;
  }
  sources.push_back(key);
}

}  // namespace

// The input map stays as it was. All sinks are linked before all scales, so a node newly listed
// for its sink comes before one newly listed for its scale. A node that names the same target in
// both fields is listed once.
NodeMap add_sources(const NodeMap& objs) {
  NodeMap out(objs);
  for (const char* field : {"sink", "scale"}) {
    for (const auto& [key, node] : out) {
      if (!node->d.is_object()) continue;
      // A copy: a node that names itself gets _sources while this is read.
      const Record value = node->d.value(field, Record());
      link(out, key, value, field);
    }
  }
  return out;
}

NodeMap read_structure_from_hjson(const std::string& fn, const ClsFactory& cls_factory) {
  return add_sources(
      instances_from_dicts(structure_from_structure_hjson_pre(fn), cls_factory));
}

}  // namespace korlib
