#include "packer/dependency_scan.h"

#include <algorithm>

#include "packer/computed_loads.h"
#include "packer/module_names.h"
#include "packer/perl_constructs.h"
#include "packer/program_data.h"
#include "packer/source_scan.h"
#include "packer/table_reach.h"
#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

void DependencyScan::ScanAll() {
  Pending pending;
  for (;;) {
    while (scanned_ < set_->files().size()) {
      const PackedFile file = set_->files()[scanned_++];
      const bool perl_text =
          file.kind == FileKind::kMainScript ||
          (file.kind == FileKind::kPerl &&
           (EndsWith(file.name, ".pm") || EndsWith(file.name, ".pl") || EndsWith(file.name, ".al")));
      if (!perl_text) continue;
      ScanText(file.source, file.relative_name, Rule::kScanned, file.reason, &pending);
    }
    if (!pending.probes.empty()) {
      const auto probes = std::move(pending.probes);
      pending.probes.clear();
      RunProbes(probes);
      continue;
    }
    if (!pending.tables.empty()) {
      const auto tables = std::move(pending.tables);
      pending.tables.clear();
      ReadTables(tables);
      continue;
    }
    // Class names in strings count once something loads names it computes.
    if (computes_names_ && !pending.class_names.empty()) {
      const auto names = std::move(pending.class_names);
      pending.class_names.clear();
      for (const Pending::Item& name : names) {
        // A name that is an entry of a table read at pack time is reached
        // through that table, whose reach decides it.
        if (IsTableEntry(name.what)) continue;
        set_->AddModule(name.what, {Rule::kClassName, name.file, name.distance});
      }
      continue;
    }
    if (!pending.namespaces.empty()) {
      const auto namespaces = std::move(pending.namespaces);
      pending.namespaces.clear();
      for (const Pending::Item& prefix : namespaces) {
        if (!namespaces_taken_.insert(prefix.what).second) continue;
        set_->AddNamespace(prefix.what, {Rule::kNamespace,
                                         prefix.what + " (a computed name in " + prefix.file + ")",
                                         prefix.distance});
      }
      continue;
    }
    // Last, once the code is known: which entries of the tables it reaches.
    if (AddReachedTableEntries()) continue;
    break;
  }
  set_->PlaceSharedLibraries();
}

bool DependencyScan::ScanDataFiles() {
  // Text files only, and not huge ones: a table of names is small.
  constexpr int64_t kLargestRead = 256 * 1024;
  bool added = false;
  while (data_scanned_ < set_->files().size()) {
    const PackedFile file = set_->files()[data_scanned_++];
    // Documentation names classes it does not load.
    if (file.kind != FileKind::kData || EndsWith(file.name, ".pod") ||
        platform::FileSize(file.source) > kLargestRead)
      continue;
    std::string text;
    if (!platform::ReadWholeFile(file.source, &text) || text.find('\0') != std::string::npos) continue;
    const Reason why{Rule::kDataFile, file.source, file.reason.distance + 1};
    for (size_t i = 0; i < text.size(); ++i) {
      if (!IsWordStart(text[i]) || (i > 0 && (IsWordChar(text[i - 1]) || text[i - 1] == ':'))) continue;
      size_t end = i;
      const std::string name = ReadModuleName(text, i, &end);
      if (name.find("::") != std::string::npos && set_->AddModule(name, why)) added = true;
      i = std::max(end, i + 1) - 1;
      while (i + 1 < text.size() && IsWordChar(text[i + 1])) ++i;
    }
  }
  return added;
}

void DependencyScan::ScanChildScript(const std::string& path) {
  Pending pending;
  ScanText(path, std::string(), Rule::kChildScript, {Rule::kChildScript, path, 0}, &pending);
  // What the script's own modules need is found by ScanAll; its computed
  // names and constructs are the modules' business, not the script's.
  RunProbes(pending.probes);
}

void DependencyScan::ScanText(const std::string& source, const std::string& relative_name,
                              Rule rule, const Reason& origin, Pending* pending) {
  std::string text;
  if (!platform::ReadWholeFile(source, &text)) return;
  // Whether the interpreter loaded the file while tracing.
  const bool traced = origin.rule == Rule::kTraced || origin.rule == Rule::kRun ||
                      origin.rule == Rule::kChildPerl;
  const int next = origin.distance + 1;
  // Every scanner reads the same code: POD, comments and data blanked once.
  const PerlCode code(text);
  const Reason why{rule, source, next};
  AddLiteralLoads(code, ScanPerlSource(code), source, rule, why);
  QueueProbes(code, source, next, pending);
  AddComputedLoads(FindComputedLoads(code), source, relative_name, origin, why, traced, pending);
  AddDataNamedInSource(*set_, code, source, next);
}

void DependencyScan::AddLiteralLoads(const PerlCode& code, const SourceNeeds& needs,
                                     const std::string& source, Rule rule, const Reason& why) {
  for (const std::string& module : needs.modules) set_->AddModule(module, why);
  for (const std::string& name : needs.files) set_->AddRelative(name, why);
  // use Mojo::Base 'Mojolicious': the name is loaded where Mojo::Base's own
  // import loads what it is given, which its file tells once it is read.
  for (const auto& [used, name] : needs.import_arguments) {
    if (import_loaders_.count(used) != 0) {
      set_->AddModule(name, why);
    } else {
      import_arguments_waiting_[used].emplace_back(name, why);
    }
  }
  for (const std::string& include : code.includes) {
    if (!set_->AddInclude(include, platform::DirectoryOf(source))) {
      set_->warn()("#tarvonix_include " + include + " in " + source + ": no such file");
    }
  }
  if (needs.runs_perl && rule != Rule::kChildScript) perl_starters_.push_back(source);
}

void DependencyScan::QueueProbes(const PerlCode& code, const std::string& source, int distance,
                                 Pending* pending) {
  for (const PerlConstruct& construct : FindPerlConstructs(code)) {
    // A word after a colon in a string is a layer only when PerlIO has it.
    const std::string layer_tail = " layer";
    if (construct.name[0] == ':' && EndsWith(construct.name, layer_tail) &&
        set_->include_path()
            .Find("PerlIO/" + construct.name.substr(1, construct.name.size() - 1 - layer_tail.size()) +
                  ".pm")
            .empty()) {
      continue;
    }
    if (probed_.count(construct.name) == 0 && pending->probes.count(construct.name) == 0) {
      pending->probes[construct.name] = {construct.probe, source, distance};
    }
  }
}

void DependencyScan::AddComputedLoads(const ComputedLoads& computed, const std::string& source,
                                      const std::string& relative_name, const Reason& origin,
                                      const Reason& why, bool traced, Pending* pending) {
  if (computed.import_loads && EndsWith(relative_name, ".pm")) {
    const std::string module = ModuleNameOfFile(relative_name);
    if (import_loaders_.insert(module).second) {
      const auto waiting = import_arguments_waiting_.find(module);
      if (waiting != import_arguments_waiting_.end()) {
        for (const auto& [name, reason] : waiting->second) set_->AddModule(name, reason);
        import_arguments_waiting_.erase(waiting);
      }
    }
  }
  // Names handed to a loader of some packed file: _use('Text::Wrap'),
  // load_class($name, 'My::Base') (a name built below My::Base).
  for (const std::string& loader : computed.loader_subs) {
    if (!loaders_.insert(loader).second) continue;
    const auto waiting = calls_waiting_.find(loader);
    if (waiting == calls_waiting_.end()) continue;
    const std::vector<WaitingCall> calls = std::move(waiting->second);
    calls_waiting_.erase(waiting);
    for (const WaitingCall& call : calls) AddLoaderCall(call);
  }
  for (const ComputedLoads::NamedCall& call : computed.named_calls) {
    const WaitingCall waiting{call.names, call.computed, why};
    if (loaders_.count(call.sub) != 0) {
      AddLoaderCall(waiting);
    } else {
      calls_waiting_[call.sub].push_back(waiting);
    }
  }
  // Class names and tables are followed near the program only (see Reason).
  const bool near = origin.distance <= 1;
  // A module hands around the class names of its own family (TAP::Harness
  // names TAP::Formatter::File); the program itself may name any class.
  if (near) {
    const std::string family =
        relative_name.empty() ? std::string() : relative_name.substr(0, relative_name.find_first_of("/.")) + "::";
    for (const std::string& name : computed.class_names) {
      if (family.empty() || StartsWith(name, family)) {
        pending->class_names.push_back({name, source, origin.distance});
      }
    }
  }
  // A file that computes names only while it is loaded did so under the
  // trace: what it loaded is traced already (File::Spec picking its
  // system's module). Names computed in subs may differ at every call.
  // A tracer's perl standing in for the target's picked its own system's.
  if (computed.only_when_loaded && traced && set_->target().perl.is_tracer_perl) return;
  if (computed.computed) computes_names_ = true;
  for (const std::string& prefix : computed.namespaces) {
    pending->namespaces.push_back({prefix, source, why.distance});
  }
  for (const std::string& module : computed.candidates) set_->AddModule(module, why);
  // A table is read by loading the file that declares it, by its name.
  if (!relative_name.empty() && near) {
    for (const std::string& table : computed.tables) {
      pending->tables.push_back({table, relative_name, origin.distance});
    }
  }
}

void DependencyScan::AddLoaderCall(const WaitingCall& call) {
  // load_class('Gzip', 'My::Middleware'): a name and the namespace it is
  // loaded below, in either order.
  for (const std::string& head : call.names) {
    for (const std::string& tail : call.names) {
      if (&head != &tail) set_->AddModule(head + "::" + tail, call.why);
    }
  }
  for (const std::string& name : call.names) {
    set_->AddModule(name, call.why);
    if (call.computed && namespaces_taken_.insert(name + "::").second) {
      set_->AddNamespace(name + "::", {Rule::kNamespace, name + ":: (a name built below it in " +
                                                             call.why.detail + ")",
                                       call.why.distance});
    }
  }
}

void DependencyScan::RunProbes(const std::map<std::string, Pending::Item>& probes) {
  if (probes.empty() || !perl_) return;
  std::vector<std::pair<std::string, std::string>> fresh;
  for (const auto& [name, item] : probes) {
    if (probed_.insert(name).second) fresh.emplace_back(name, item.what);
  }
  RunConstructProbes(perl_, fresh,
                     [&](const std::string& construct, const std::string& name, const std::string& path) {
                       const auto item = probes.find(construct);
                       const Reason why{Rule::kPerlConstruct,
                                        construct + (item == probes.end() ? "" : " in " + item->second.file),
                                        item == probes.end() ? 1 : item->second.distance};
                       set_->AddLoaded(name, path, why);
                     });
}

void DependencyScan::ReadTables(const std::vector<Pending::Item>& tables) {
  if (!perl_) return;
  std::vector<std::pair<std::string, std::string>> fresh;
  std::map<std::string, const Pending::Item*> item_of;
  for (const Pending::Item& table : tables) {
    if (!tables_read_.insert(table.what).second) continue;
    fresh.emplace_back(table.what, table.file);
    item_of[table.what] = &table;
  }
  ReadModuleTables(perl_, fresh, [&](const std::string& table, const ModuleTable& contents) {
    const auto item = item_of.find(table);
    if (item == item_of.end()) return;
    ReadTable& read = tables_[table];
    read.file = item->second->file;
    read.distance = item->second->distance;
    read.contents = contents;
  });
}

bool DependencyScan::IsTableEntry(const std::string& module) const {
  for (const auto& [table, read] : tables_) {
    for (const auto& entry : read.contents.entries)
      if (entry.second == module) return true;
  }
  return false;
}

bool DependencyScan::AddReachedTableEntries() {
  const size_t before = set_->files().size();
  for (auto& [table, read] : tables_) {
    if (read.decided_with == set_->files().size()) continue;
    read.decided_with = set_->files().size();
    const std::string package = table.substr(0, table.rfind("::"));
    // The uses in every packed Perl file outside the table's own family,
    // whose functions pass on the names they are given.
    std::vector<TableUse> uses;
    std::vector<std::string> use_files;  // the file of each use
    for (const PackedFile& file : set_->files()) {
      const bool perl_text = file.kind == FileKind::kMainScript ||
                             (file.kind == FileKind::kPerl && (EndsWith(file.name, ".pm") ||
                                                               EndsWith(file.name, ".pl") ||
                                                               EndsWith(file.name, ".al")));
      if (!perl_text || InFamily(file.relative_name, package)) continue;
      std::string text;
      if (!platform::ReadWholeFile(file.source, &text)) continue;
      for (TableUse& use : FindTableUses(PerlCode(text), package, read.contents.exported)) {
        uses.push_back(std::move(use));
        use_files.push_back(file.source);
      }
    }
    std::set<std::string> keys;
    size_t computed_by = 0;
    const bool some = ReachedTableKeys(perl_, table, read.file, uses, &keys, &computed_by);
    // --why says which entry was named, or where a name is computed.
    const std::string all_because =
        computed_by < use_files.size() ? " (a name computed in " + use_files[computed_by] + ")" : "";
    for (const auto& [key, module] : read.contents.entries) {
      if (some && keys.count(key) == 0) continue;
      if (!read.added.insert(module).second) continue;
      const Reason why{Rule::kDataTable, "%" + table + (some ? " (" + key + ")" : all_because),
                       read.distance};
      if (IsModuleName(module)) {
        set_->AddModule(module, why);
      } else if (EndsWith(module, ".pm") || EndsWith(module, ".pl")) {
        set_->AddRelative(module, why);
      }
    }
  }
  return set_->files().size() != before;
}

}  // namespace packer
