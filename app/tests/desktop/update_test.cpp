// Self-update: versions, minisign signatures made by Debian's minisign, the manifest, and the
// install into a user-writable installation, with the refusals that keep a till safe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>

#include "base/base64.hpp"
#include "base/fsutil.hpp"
#include "base/process.hpp"
#include "support/sandbox.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace zarvo_pos::update;
using zarvo_test::TempDir;

namespace {

// A failure is recorded without ending the test: ASSERT macros need a void function, and this one
// returns the program's output, or an empty string if it could not start. minisign and python3
// must be installed for the tests that use it.
std::string run_ok(std::string program, std::vector<std::string> args) {
  auto r = zarvo_core::process::run({.program = std::move(program), .args = std::move(args), .input = {}});
  EXPECT_TRUE(r && r->success()) << (r ? r->err : "cannot start");
  return r ? r->out : "";
}

// A minisign key pair without a password, made fresh for each test.
struct Keys {
  TempDir dir;
  // -W leaves the secret key without a password, so that neither this call nor a later signing
  // waits for input. Both files live in this object's folder and go away with it.
  Keys() { run_ok("minisign", {"-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()}); }
  fs::path pub() const { return dir / "key.pub"; }
  fs::path sec() const { return dir / "key.sec"; }
  // The build-time form: Base64 of the whole public-key file.
  std::string pub_setting() const { return zarvo_core::base64::encode(zarvo_test::read_file(pub())); }
  // Signs the file as it is on disk now and returns the text of the .minisig written beside it.
  // Bytes changed afterwards no longer match. The -t text becomes the trusted comment, which the
  // signature test reads back.
  std::string sign(const fs::path& file) const {
    const fs::path sig = file.string() + ".minisig";
    run_ok("minisign",
           {"-S", "-s", sec().string(), "-m", file.string(), "-x", sig.string(), "-t", "zarvo test"});
    return zarvo_test::read_file(sig);
  }
};

// A package of one version: VERSION, bin/zarvo-pos (a script printing its version) and a library
// file, optionally with one hostile entry.
fs::path make_package(const TempDir& dir, const std::string& version, const std::string& hostile = "",
                      const std::string& version_inside = "") {
  // The hostile entry's name is part of the folder and archive names, so a plain and a hostile
  // package of one version do not mix.
  const fs::path stage = dir / ("stage-" + version + hostile);
  fs::create_directories(stage / "bin");
  fs::create_directories(stage / "lib/zarvo-pos");
  // version_inside lets the VERSION file disagree with the version in the archive's name, for the
  // replay case; when it is empty the two agree.
  zarvo_test::write_file(stage / "VERSION", (version_inside.empty() ? version : version_inside) + "\n");
  zarvo_test::write_file(stage / "bin/zarvo-pos", "#!/bin/sh\necho " + version + "\n");
  // The archive takes its modes from these files, and an installed program without this bit could
  // not be started.
  fs::permissions(stage / "bin/zarvo-pos", fs::perms(0755));
  zarvo_test::write_file(stage / "lib/zarvo-pos/data.txt", "library of " + version);
  const fs::path out = dir / ("zarvo-pos-" + version + hostile + ".tar.gz");
  std::vector<std::string> args{ZARVO_APP_TESTS_DIR "/support/mkpkg.py", out.string(), stage.string()};
  // The staged tree holds plain files only; the script adds the hostile entry to the archive when
  // it is named as a third argument.
  if (!hostile.empty()) args.push_back(hostile);
  run_ok("python3", args);
  return out;
}

// The JSON is joined without escaping, so the version and the address must not contain quotes or
// backslashes. The signature has line breaks of its own, which Base64 keeps out of the string.
std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
  // The signature as Base64 of the .minisig text, the form most manifests carry.
  return "{\"version\":\"" + version + "\",\"notes\":\"n\",\"url\":\"" + url + "\",\"signature\":\"" +
         zarvo_core::base64::encode(sig) + "\"}";
}

// An installation at 0.1.55 with its launcher link, as `make install` lays it out.
Installation make_installation(const TempDir& dir) {
  Installation inst(dir / "install");
  const fs::path v = inst.version_dir(*Version::parse("0.1.55"));
  fs::create_directories(v / "bin");
  zarvo_test::write_file(v / "VERSION", "0.1.55\n");
  zarvo_test::write_file(v / "bin/zarvo-pos", "#!/bin/sh\necho 0.1.55\n");
  fs::permissions(v / "bin/zarvo-pos", fs::perms(0755));
  // Points the current link at 0.1.55, so the launcher works before any update. EXPECT is used
  // because an ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(inst.switch_to(*Version::parse("0.1.55")));
  return inst;
}

struct Served {
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::size_t>> asked;
  // The function returned keeps a pointer to this object, so a Served must stay in place for as
  // long as an updater uses it. Files added or erased later are seen by the next request.
  Fetcher fetcher() {
    return [this](const std::string& url, const FetchOptions& o) -> std::expected<std::string, std::string> {
      // Noted before the lookup, so requests that end in a 404 are counted too, and an empty list
      // proves that nothing was asked for.
      asked.emplace_back(url, o.max_bytes);
      auto it = files.find(url);
      if (it == files.end()) return std::unexpected(std::string("download failed: HTTP status 404"));
      return it->second;
    };
  }
};

}  // namespace

TEST(Version, OrdersBySemanticVersioningAndRefusesMalformedText) {
  // Each pair is lower, then higher. Numbers compare as numbers, so 0.1.9 is below 0.1.10 and
  // pre-release 2 below 10. A pre-release is below its release, a shorter one below the same with
  // more parts, and a numeric part below one with letters.
  const std::vector<std::pair<std::string, std::string>> ascending = {{"0.1.55", "0.1.56"},
                                                                      {"0.1.55", "0.2.0"},
                                                                      {"0.9.9", "1.0.0"},
                                                                      {"0.1.56-rc.1", "0.1.56"},
                                                                      {"1.0.0-alpha", "1.0.0-alpha.1"},
                                                                      {"1.0.0-alpha.1", "1.0.0-beta"},
                                                                      {"1.0.0-2", "1.0.0-10"},
                                                                      {"1.0.0-9", "1.0.0-a"},
                                                                      {"0.1.9", "0.1.10"}};
  for (const auto& [lo, hi] : ascending) {
    auto a = Version::parse(lo), b = Version::parse(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_LT(*a, *b) << lo << " < " << hi;
  }
  // Build metadata after the plus sign has no part in the comparison, so a rebuild of the same
  // version is not an update.
  EXPECT_EQ(*Version::parse("0.1.55+build.7"), *Version::parse("0.1.55"));
  EXPECT_EQ(Version::parse("1.2.3-rc.1")->to_string(), "1.2.3-rc.1");
  // Among these are a leading zero, an empty pre-release, an empty part between two dots and a
  // leading space: parsing neither trims nor repairs.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", " 1.2.3", "-1.2.3"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

TEST(Signature, MinisignSignaturesVerifyOnlyWithTheirKeyOverTheExactBytes) {
  TempDir dir;
  Keys keys, other;
  zarvo_test::write_file(dir / "pkg", "package bytes");
  const std::string sig = keys.sign(dir / "pkg");

  const std::string setting = keys.pub_setting();
  // 152 characters are 38 groups of four, which hold 112 to 114 bytes: the whole key file with its
  // comment line. The key line alone would be far shorter.
  EXPECT_EQ(setting.size(), 152u);
  auto key = PublicKey::parse(setting);
  ASSERT_TRUE(key) << key.error();
  // The bare key line is accepted too.
  auto lines = zarvo_test::read_file(keys.pub());
  // Everything after the first line break, which leaves the comment line out but keeps the break
  // at the end of the key line.
  auto line2 = lines.substr(lines.find('\n') + 1);
  auto same = PublicKey::parse(line2);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->key, key->key);

  auto ok = verify(*key, sig, "package bytes");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->trusted_comment, "zarvo test");

  // One byte more than was signed is enough to fail.
  EXPECT_EQ(verify(*key, sig, "package bytes!").error(), "the update signature does not match the package");
  // A signature carries the id of its key, so a wrong key gets a message of its own and is not
  // reported as a damaged package.
  EXPECT_EQ(verify(*PublicKey::parse(other.pub_setting()), sig, "package bytes").error(),
            "the update was signed with another key");
  std::string forged = sig;
  // The replacement has the same length and leaves the package signature intact. It is caught
  // because minisign signs the trusted comment too, with a second signature.
  forged.replace(forged.find("zarvo test"), 10, "zarvo TEST");
  EXPECT_EQ(verify(*key, forged, "package bytes").error(),
            "the update signature's trusted comment was altered");
  EXPECT_FALSE(verify(*key, "not a signature", "package bytes"));
  // An empty setting means a build without a key and has its own message. Text that is not Base64
  // is refused as well.
  EXPECT_EQ(PublicKey::parse("").error(), "no update public key is built in");
  EXPECT_FALSE(PublicKey::parse("%%%"));
}

TEST(Manifest, ReadsTopLevelAndPlatformFormsAndRefusesBrokenOnes) {
  // The version may start with a v, which is dropped. Here the signature is the plain .minisig
  // text, with its line breaks written as JSON escapes, and is taken as it stands.
  auto top = Manifest::parse(
      R"({"version":"v0.1.56","url":"https://u/p.tgz","signature":"untrusted comment: x\nA\ntrusted comment: y\nB\n"})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->version.to_string(), "0.1.56");
  EXPECT_EQ(top->url, "https://u/p.tgz");
  EXPECT_TRUE(top->signature.starts_with("untrusted comment: x"));
  // With several platforms the entry for linux-x86_64 is picked, though it comes second. Its
  // signature is in the Base64 form and comes back decoded.
  auto plat = Manifest::parse(
      R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"x","signature":"eA=="},"linux-x86_64":{"url":"https://l","signature":"eA=="}}})");
  ASSERT_TRUE(plat) << plat.error();
  EXPECT_EQ(plat->url, "https://l");
  EXPECT_EQ(plat->signature, "x");
  // Refused in turn: an array, cut-off JSON, a missing version, a malformed one, platforms without
  // an entry for this one, and a signature in neither accepted form.
  for (const char* bad :
       {"[]", "{", R"({"url":"a","signature":"eA=="})", R"({"version":"one","url":"a","signature":"eA=="})",
        R"({"version":"0.2.0","platforms":{"darwin-aarch64":{}}})",
        R"({"version":"0.2.0","url":"a","signature":"not base64!"})"})
    EXPECT_FALSE(Manifest::parse(bad)) << bad;
}

class UpdaterTest : public ::testing::Test {
 protected:
  TempDir dir;
  Keys keys;
  Served served;
  // Built from dir, so dir must stay declared above it: members are initialised in the order of
  // their declaration.
  Installation inst = make_installation(dir);

  // Each call makes a new updater that remembers no earlier check or download. The order of the
  // addresses matters, as the first is asked first.
  Updater updater(std::vector<std::string> endpoints = {"https://upd.test/prod.json",
                                                        "https://upd.test/dev.json"}) {
    Settings s;
    s.endpoints = std::move(endpoints);
    s.public_key = keys.pub_setting();
    // Set by hand, so the outcome does not depend on the version of the test program itself.
    s.running = *Version::parse("0.1.55");
    s.installation = inst;
    return Updater(std::move(s), served.fetcher());
  }
  // Serves a package for `version` signed by `signer` under a manifest at the production address.
  void offer(const std::string& version, const Keys& signer, const std::string& hostile = "",
             const std::string& inside = "") {
    // `inside` changes only the VERSION file in the package, while the manifest goes on naming
    // `version`. Each offer replaces the production manifest, so the latest one counts.
    const fs::path pkg = make_package(dir, version, hostile, inside);
    const std::string url = "https://upd.test/" + pkg.filename().string();
    served.files[url] = zarvo_test::read_file(pkg);
    served.files["https://upd.test/prod.json"] = manifest(version, url, signer.sign(pkg));
  }
  // Serves `bytes` as the package of `version`, genuinely signed by the trusted key.
  void offer_bytes(const std::string& version, const std::string& bytes) {
    // Because the signature is genuine for these very bytes, the download passes and whatever
    // fails afterwards fails in the unpacking.
    const fs::path pkg = dir / ("raw-" + version + ".tar.gz");
    zarvo_test::write_file(pkg, bytes);
    const std::string url = "https://upd.test/" + pkg.filename().string();
    served.files[url] = bytes;
    served.files["https://upd.test/prod.json"] = manifest(version, url, keys.sign(pkg));
  }
  std::string current_launcher_output() {
    // Runs the program through the launcher path, so the output shows which version would really
    // start, not just where a link points.
    auto r = zarvo_core::process::run({.program = inst.launcher().string(), .args = {}, .input = {}});
    return r ? r->out : "";
  }
};

TEST_F(UpdaterTest, AGoodPackageInstallsBesideTheRunningVersionAndBecomesCurrent) {
  offer("0.1.56", keys);
  auto u = updater();
  auto found = u.check();
  ASSERT_TRUE(found) << found.error();
  // The answer has two levels: the outer one is empty when the check failed, the inner one when it
  // worked but found nothing newer.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version.to_string(), "0.1.56");
  // check, download and install go in this order on one updater, since each works on what the one
  // before it found.
  ASSERT_TRUE(u.download());
  // The package download is capped at 200 MiB, the manifest at 1 MiB.
  EXPECT_EQ(served.asked.front().second, kManifestLimit);
  EXPECT_EQ(served.asked.back().second, 200u * 1024 * 1024);
  auto installed = u.install();
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(current_launcher_output(), "0.1.56\n");
  // read_symlink gives the target as stored. It is relative to the installation's root, so the
  // link does not depend on where that root lies.
  EXPECT_EQ(fs::read_symlink(inst.root() / "current"), fs::path("versions/0.1.56"));
  EXPECT_TRUE(fs::exists(inst.version_dir(*Version::parse("0.1.55")) / "bin/zarvo-pos"));  // kept beside
  EXPECT_EQ(zarvo_test::read_file(inst.root() / "current/lib/zarvo-pos/data.txt"), "library of 0.1.56");
  // The iterator leaves out . and .. by itself, so a dot name met here would be something the
  // install left behind.
  for (const auto& e : fs::directory_iterator(inst.root() / "versions"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  // The executable bit survives the unpacking.
  struct stat st {};
  ASSERT_EQ(::stat((inst.root() / "current/bin/zarvo-pos").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(UpdaterTest, OlderEqualOrAbsentVersionsOfferNothing) {
  // value() throws if the check failed, so this also proves that having no endpoints is not an
  // error.
  EXPECT_EQ(updater({}).check().value(), std::nullopt);  // no endpoints: nothing is fetched
  EXPECT_TRUE(served.asked.empty());
  // One older version, the running one, and a pre-release of the running one, which ranks below
  // it.
  for (const char* v : {"0.1.54", "0.1.55", "0.1.55-rc.9"}) {
    offer(v, keys);
    auto u = updater();
    EXPECT_EQ(u.check().value(), std::nullopt) << v;
    // With nothing found, downloading is an error rather than a silent success, and so is
    // installing.
    EXPECT_FALSE(u.download()) << v;
    EXPECT_FALSE(u.install()) << v;
  }
  EXPECT_EQ(current_launcher_output(), "0.1.55\n");
}

TEST_F(UpdaterTest, TheDevelopmentManifestIsTriedWhenProductionFails) {
  offer("0.1.57", keys);
  // The copied manifest still names the package's own address. Production is then erased, so only
  // the second address can answer.
  served.files["https://upd.test/dev.json"] = served.files["https://upd.test/prod.json"];
  served.files.erase("https://upd.test/prod.json");
  auto u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->version.to_string(), "0.1.57");
  served.files.erase("https://upd.test/dev.json");
  // The same updater asks again rather than repeat its earlier answer, and with both manifests
  // gone the check is an error, not "no update".
  EXPECT_EQ(u.check().error(), "download failed: HTTP status 404");
}

TEST_F(UpdaterTest, PackagesThatMustNotInstallLeaveTheRunningVersionCurrent) {
  // A valid key pair that the updater does not know.
  Keys stranger;
  struct Case {
    std::string what, version;
    const Keys* signer;
    std::string hostile, inside, error_part;
  };
  const std::vector<Case> cases = {
      {"signed with another key", "0.1.60", &stranger, "", "", "signed with another key"},
      {"a path with ..", "0.1.61", &keys, "dotdot", "", "unsafe path: ../escaped"},
      {"an absolute path", "0.1.62", &keys, "absolute", "", "unsafe path"},
      {"a symbolic link", "0.1.63", &keys, "symlink", "", "not a plain file"},
      {"a device file", "0.1.64", &keys, "device", "", "not a plain file"},
      {"a hard link", "0.1.65", &keys, "hardlink", "", "not a plain file"},
      // A genuinely signed old package must not be replayed under a newer manifest version.
      {"another version inside", "0.1.66", &keys, "", "0.1.40", "holds version 0.1.40, not 0.1.66"},
  };
  for (const auto& c : cases) {
    offer(c.version, *c.signer, c.hostile, c.inside);
    auto u = updater();
    // The check succeeds even for a strange signer, because the signature covers the package and
    // is not looked at before the download.
    ASSERT_TRUE(u.check().value().has_value()) << c.what;
    auto dl = u.download();
    // A wrong signer is refused by download and the other cases by install; the result holds
    // whichever error came first.
    auto result = dl ? u.install() : dl;
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.what << ": " << result.error();
    EXPECT_FALSE(fs::exists(inst.version_dir(*Version::parse(c.version)))) << c.what;
  }
  // Where "../escaped" would land depends on how deep the unpacking folder lies, so both levels
  // are searched. The path under /tmp is for the absolute entry.
  EXPECT_FALSE(fs::exists(inst.root() / "escaped"));
  EXPECT_FALSE(fs::exists(inst.root() / "versions/escaped"));
  EXPECT_FALSE(fs::exists("/tmp/zarvo-escaped"));
  EXPECT_EQ(current_launcher_output(), "0.1.55\n");
  for (const auto& e : fs::directory_iterator(inst.root() / "versions"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(UpdaterTest, ADamagedPackageWithAGoodSignatureIsAnErrorNotACrash) {
  // libarchive gives no text of its own for several of these: the stream it cannot open at all,
  // and a file's content that stops short of the gzip trailer.
  const std::string small = zarvo_test::read_file(make_package(dir, "0.1.70"));
  // Staged by hand, since make_package has no way to add a large file.
  const fs::path stage = dir / "stage-large";
  fs::create_directories(stage / "bin");
  zarvo_test::write_file(stage / "VERSION", "0.1.70\n");
  zarvo_test::write_file(stage / "bin/zarvo-pos", "#!/bin/sh\n");
  std::string noise(200'000, '\0');
  // A fixed seed gives the same bytes on each run, so the cuts below fall in the same places of
  // the content.
  std::mt19937 rng(7);
  for (auto& c : noise) c = static_cast<char>(rng());
  zarvo_test::write_file(stage / "bin/data", noise);  // incompressible, so the stream is long
  run_ok("python3",
         {ZARVO_APP_TESTS_DIR "/support/mkpkg.py", (dir / "large.tar.gz").string(), stage.string()});
  const std::string large = zarvo_test::read_file(dir / "large.tar.gz");

  const std::string unreadable =
      "the update package cannot be read: it is damaged or not a gzip-compressed tar archive";
  // The gzip bytes contain zeros, so their length is given; without it the string would end at the
  // first one. A gzip stream closes with an 8-byte trailer, so taking 5 bytes off damages the
  // trailer and leaves the compressed data whole, while half of the large package ends within the
  // data. The expected texts differ accordingly.
  const struct {
    std::string what, version, bytes, error;
  } cases[] = {
      {"15 bytes of a gzip stream", "0.1.71",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x00\x00\x83\x16", 15), unreadable},
      {"a small package without its last 5 bytes", "0.1.72", small.substr(0, small.size() - 5), unreadable},
      {"a large package cut in half", "0.1.73", large.substr(0, large.size() / 2),
       "the update package is damaged: truncated gzip input"},
      {"a large package without its last 5 bytes", "0.1.74", large.substr(0, large.size() - 5),
       "the update package is damaged: a file's content cannot be read"},
  };
  for (const auto& c : cases) {
    offer_bytes(c.version, c.bytes);
    auto u = updater();
    ASSERT_TRUE(u.check().value().has_value()) << c.what;
    // The signature was made over the damaged bytes, so it matches, and only the unpacking can
    // find the damage.
    ASSERT_TRUE(u.download()) << c.what;
    auto r = u.install();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(inst.version_dir(*Version::parse(c.version)))) << c.what;
  }
  EXPECT_EQ(current_launcher_output(), "0.1.55\n");
  for (const auto& e : fs::directory_iterator(inst.root() / "versions"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(UpdaterTest, ATamperedDownloadIsRefusedBeforeUnpacking) {
  offer("0.1.56", keys);
  // The bodies are taken by reference and changed after the signing: one flipped bit in the middle
  // of the package, with the length unchanged.
  for (auto& [url, body] : served.files)
    if (url.ends_with(".tar.gz")) body[body.size() / 2] ^= 1;
  auto u = updater();
  ASSERT_TRUE(u.check().value().has_value());
  EXPECT_EQ(u.download().error(), "the update signature does not match the package");
  // A refused download leaves nothing behind to install, even if the caller ignores its error and
  // goes on.
  EXPECT_EQ(u.install().error(), "no verified update is ready to install");
}

TEST(Installation, IsFoundFromTheExecutableOnlyInsideAVersionsFolder) {
  TempDir dir;
  Installation inst = make_installation(dir);
  // The launcher path runs through the current link, so links have to be resolved before the
  // versions folder can be seen above the program.
  auto found = Installation::of_executable(inst.launcher());
  ASSERT_TRUE(found);
  // Both sides are made canonical, because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(fs::canonical(found->root()), fs::canonical(inst.root()));
  zarvo_test::write_file(dir / "zarvo-pos", "");
  // An existing file outside a versions folder and a path that does not exist both give no
  // installation.
  EXPECT_FALSE(Installation::of_executable(dir / "zarvo-pos"));
  EXPECT_FALSE(Installation::of_executable(dir / "missing"));
}

TEST(Fetch, OnlyHttpsAddressesAreAsked) {
  // Nothing has to listen on this port: the text expected is the refusal, not a connection error,
  // so the scheme is checked before any connection.
  EXPECT_EQ(https_get("http://127.0.0.1:9/latest.json", {.max_bytes = 10, .extra_ca_file = {}}).error(),
            "refusing a non-https address: http://127.0.0.1:9/latest.json");
  EXPECT_EQ(https_get("file:///etc/passwd", {.max_bytes = 10, .extra_ca_file = {}}).error(),
            "refusing a non-https address: file:///etc/passwd");
}
