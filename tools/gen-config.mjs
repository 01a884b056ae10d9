// Turns config/*.json into C++ tables: product values, the content policy,
// the window-set grants of every command and the built-in service hosts.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

const [configDir, outFile] = process.argv.slice(2);
const read = (name) => JSON.parse(readFileSync(join(configDir, name), 'utf8'));
const product = read('product.json');
const perms = read('permissions.json');
const hosts = read('hosts.json');

const q = (s) => JSON.stringify(String(s)); // a JSON string is a valid C++ literal for our ASCII values
for (const v of JSON.stringify([product, perms, hosts])) {
  if (v.charCodeAt(0) > 0x7e) throw new Error('config must be ASCII');
}

// command text -> { windows mask, grant count }
const grants = new Map();
const grant = (cmd, setIndex) => {
  const g = grants.get(cmd) ?? { windows: 0, count: 0 };
  g.windows |= 1 << setIndex;
  g.count += 1;
  grants.set(cmd, g);
};
perms.windowSets.forEach((set, i) => {
  for (const [group, cmds] of Object.entries(perms.coreDefault)) for (const c of cmds) grant(`plugin:${group}|${c}`, i);
  for (const p of set.app) {
    const cmds = perms.appPermissions[p];
    if (!cmds) throw new Error(`unknown permission ${p}`);
    for (const c of cmds) grant(c, i);
  }
  if (set.opener) for (const c of perms.openerDefault) grant(`plugin:opener|${c}`, i);
  for (const [group, cmds] of Object.entries(set.shell)) for (const c of cmds) grant(`plugin:${group}|${c}`, i);
});
const sorted = [...grants.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

const mw = product.mainWindow;
const lines = [];
lines.push('// Generated from config/*.json by tools/gen-config.mjs. Do not edit.');
lines.push('#include "config_tables.hpp"');
lines.push('namespace sarnavel::config {');
lines.push('namespace {');
const arr = (name, items) => {
  lines.push(`constexpr std::string_view ${name}[] = {${items.map(q).join(', ')}${items.length ? '' : '""'}};`);
  return items.length;
};
product.csp.forEach(([, sources], i) => arr(`kCsp${i}`, sources));
lines.push('constexpr CspDirective kCsp[] = {');
product.csp.forEach(([name], i) => lines.push(`  {${q(name)}, kCsp${i}},`));
lines.push('};');
const nDev = arr('kDev', product.devConnectSources);
const nTest = arr('kTest', product.testConnectSources);
lines.push('constexpr WindowSet kSets[] = {');
for (const s of perms.windowSets) lines.push(`  {${q(s.pattern)}},`);
lines.push('};');
lines.push('constexpr CommandGrant kGrants[] = {');
for (const [cmd, g] of sorted) lines.push(`  {${q(cmd)}, ${g.windows}u, ${g.count}u},`);
lines.push('};');
const nAllow = arr('kOpenerAllow', perms.openerScope.allow.map((e) => e.url));
const nDeny = arr('kOpenerDeny', perms.openerScope.deny.map((e) => e.url));
const hostEntries = Object.entries(hosts).filter(([, v]) => typeof v === 'string');
lines.push('constexpr HostSetting kHosts[] = {');
for (const [k, v] of hostEntries) lines.push(`  {${q(k)}, ${q(v)}},`);
lines.push('};');
const nDemo = arr('kBrokerDemo', hosts.brokerDemo);
const nReal = arr('kBrokerReal', hosts.brokerReal);
lines.push('constexpr Product kProduct = {');
lines.push(`  ${q(product.productName)}, ${q(product.version)}, ${q(product.identifier)},`);
lines.push(`  ${q(product.package.packageName)}, ${q(product.package.authors)}, ${q(product.package.description)}, ${q(product.package.company)},`);
lines.push(`  ${q(product.build.devUrl)}, ${q(product.build.frontendDist)},`);
lines.push(`  {${q(mw.label)}, ${q(mw.url)}, ${q(mw.title)}, ${mw.width}, ${mw.height}, ${mw.minWidth}, ${mw.minHeight}, ${mw.center}, ${mw.resizable}, ${mw.decorations}, {${mw.backgroundColor.join(', ')}}},`);
lines.push('};');
lines.push('}  // namespace');
lines.push('const Product& product() { return kProduct; }');
lines.push('std::span<const CspDirective> csp() { return kCsp; }');
lines.push(`std::span<const std::string_view> dev_connect_sources() { return {kDev, ${nDev}}; }`);
lines.push(`std::span<const std::string_view> test_connect_sources() { return {kTest, ${nTest}}; }`);
lines.push('std::span<const WindowSet> window_sets() { return kSets; }');
lines.push('std::span<const CommandGrant> command_grants() { return kGrants; }');
lines.push(`std::span<const std::string_view> opener_allow_patterns() { return {kOpenerAllow, ${nAllow}}; }`);
lines.push(`std::span<const std::string_view> opener_deny_patterns() { return {kOpenerDeny, ${nDeny}}; }`);
lines.push('std::span<const HostSetting> release_hosts() { return kHosts; }');
lines.push(`std::span<const std::string_view> release_broker_demo() { return {kBrokerDemo, ${nDemo}}; }`);
lines.push(`std::span<const std::string_view> release_broker_real() { return {kBrokerReal, ${nReal}}; }`);
lines.push('}  // namespace sarnavel::config');
mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, lines.join('\n') + '\n');
