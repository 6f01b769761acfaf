//! The build script's choices for hosts and compilers this machine may not
//! have: which variables win, how a command with arguments is read, which
//! family a compiler is, the flags, archiver and libraries per family, and
//! how the sources are grouped into translation units.

#[path = "../build/toolchain.rs"]
mod toolchain;
#[path = "../build/units.rs"]
mod units;

use toolchain::{ArchiveStyle, Family, Host, Tool};
use units::{plan_units, tier_of, Tier, MAX_UNITS};

const LINUX: &str = "x86_64-unknown-linux-gnu";
const MACOS: &str = "aarch64-apple-darwin";
const WIN_MSVC: &str = "x86_64-pc-windows-msvc";
const WIN_GNU: &str = "x86_64-pc-windows-gnu";
const FREEBSD: &str = "x86_64-unknown-freebsd";
const OPENBSD: &str = "x86_64-unknown-openbsd";

fn env_of<'a>(vars: &'a [(&'a str, &'a str)]) -> impl Fn(&str) -> Option<String> + 'a {
    move |name| vars.iter().find(|(k, _)| *k == name).map(|(_, v)| v.to_string())
}

fn words(tool: &Tool) -> Vec<String> {
    std::iter::once(tool.program.clone()).chain(tool.args.iter().cloned()).collect()
}

#[test]
fn compiler_variables_in_order_for_the_host() {
    // (host, variables set, compiler command, the variable it came from)
    let cases: &[(&str, &[(&str, &str)], &str, Option<&str>)] = &[
        (LINUX, &[], "c++", None),
        (WIN_MSVC, &[], "cl.exe", None),
        (LINUX, &[("CXX", "g++-12")], "g++-12", Some("CXX")),
        (LINUX, &[("CXX", "g++"), ("HOST_CXX", "clang++")], "clang++", Some("HOST_CXX")),
        (
            LINUX,
            &[("HOST_CXX", "clang++"), ("CXX_x86_64_unknown_linux_gnu", "g++-13")],
            "g++-13",
            Some("CXX_x86_64_unknown_linux_gnu"),
        ),
        (
            LINUX,
            &[
                ("CXX_x86_64_unknown_linux_gnu", "g++-13"),
                ("CXX_x86_64-unknown-linux-gnu", "g++-14"),
            ],
            "g++-14",
            Some("CXX_x86_64-unknown-linux-gnu"),
        ),
        // Another triple's variable (a cross target's compiler) is not the host's.
        (
            LINUX,
            &[("CXX_aarch64-unknown-linux-gnu", "aarch64-linux-gnu-g++"), ("CXX", "g++")],
            "g++",
            Some("CXX"),
        ),
        // Wrappers and arguments are words of one command.
        (LINUX, &[("CXX", "ccache g++")], "ccache g++", Some("CXX")),
        (LINUX, &[("CXX", "  sccache  clang++ -m64 ")], "sccache clang++ -m64", Some("CXX")),
        // An empty value counts as unset.
        (LINUX, &[("CXX", " ")], "c++", None),
    ];
    for (host, vars, want, from) in cases {
        let env = env_of(vars);
        let tool = toolchain::compiler(&Host { triple: host }, &env, &|_| false);
        assert_eq!(words(&tool).join(" "), *want, "{host} {vars:?}");
        assert_eq!(tool.from.as_deref(), *from, "{host} {vars:?}");
    }
}

#[test]
fn a_path_with_spaces_that_exists_is_one_program() {
    let path = r"C:\Program Files\LLVM\bin\clang-cl.exe";
    let vars = [("CXX", path)];
    let env = env_of(&vars);
    let tool = toolchain::compiler(&Host { triple: WIN_MSVC }, &env, &|p| p == path);
    assert_eq!((tool.program.as_str(), tool.args.len()), (path, 0));
    assert_eq!(toolchain::guess_family(&Host { triple: WIN_MSVC }, &tool), Family::Msvc);
}

#[test]
fn family_from_predefined_macros_and_else_from_the_name() {
    let preprocessed = "# 1 \"kestrin_detect.cpp\"\n\nkestrin_family apple_clang\n";
    assert_eq!(toolchain::parse_family(preprocessed), Some(Family::AppleClang));
    assert_eq!(toolchain::parse_family("kestrin_family gnu\r\n"), Some(Family::Gnu));
    assert_eq!(toolchain::parse_family("kestrin_detect.cpp\n"), None);

    let cases: &[(&str, &str, Family)] = &[
        (LINUX, "g++", Family::Gnu),
        (LINUX, "/usr/bin/clang++-14", Family::Clang),
        (LINUX, "ccache clang++", Family::Clang),
        (MACOS, "clang++", Family::AppleClang),
        (WIN_MSVC, r"C:\VC\bin\cl.exe", Family::Msvc),
        (WIN_MSVC, "sccache cl", Family::Msvc),
        (WIN_MSVC, "clang-cl", Family::Msvc),
        (WIN_GNU, "x86_64-w64-mingw32-g++", Family::Gnu),
    ];
    for (host, command, want) in cases {
        let tool = toolchain::parse_tool(command, "CXX", &|_| false).unwrap();
        assert_eq!(toolchain::guess_family(&Host { triple: host }, &tool), *want, "{command}");
    }
}

const GCC_FLAGS: &[&str] = &["-std=c++17", "-fno-rtti", "-fPIC", "-DNDEBUG", "-w", "-c"];
const MSVC_FLAGS: &[&str] =
    &["/nologo", "/std:c++17", "/EHsc", "/GR-", "/MD", "/DNDEBUG", "/w", "/c"];
const AR: (&str, ArchiveStyle, &str) = ("ar", ArchiveStyle::Ar, "libkestrin_core.a");
const LIB_EXE: (&str, ArchiveStyle, &str) = ("lib.exe", ArchiveStyle::Lib, "kestrin_core.lib");

/// `GCC_FLAGS` and then `extra`.
fn gcc_and(extra: &[&'static str]) -> Vec<&'static str> {
    GCC_FLAGS.iter().copied().chain(extra.iter().copied()).collect()
}

#[test]
fn flags_archiver_and_libraries_per_family() {
    use Family::*;
    // (host, variables, family, flags, (archiver, style, library file), linked libraries)
    #[rustfmt::skip]
    let cases: Vec<(&str, &[(&str, &str)], Family, Vec<&str>, (&str, ArchiveStyle, &str), &[&str])> = vec![
        (LINUX, &[], Gnu, gcc_and(&[]), AR, &["stdc++"]),
        (LINUX, &[], Clang, gcc_and(&[]), AR, &["stdc++"]),
        // The host's variables, user flags after ours; a cross target's are ignored.
        (LINUX, &[("HOST_CXXFLAGS", "-g -O2"), ("CXXFLAGS_aarch64-unknown-linux-gnu", "-mcpu=a72"),
                  ("AR_x86_64_unknown_linux_gnu", "llvm-ar-14")],
         Gnu, gcc_and(&["-g", "-O2"]), ("llvm-ar-14", ArchiveStyle::Ar, "libkestrin_core.a"), &["stdc++"]),
        // libc++ asked for on a libstdc++ system: Clang compiles against it too.
        (LINUX, &[("CXXSTDLIB", "c++")], Clang, gcc_and(&["-stdlib=libc++"]), AR, &["c++"]),
        // An empty CXXSTDLIB links none.
        (LINUX, &[("CXXSTDLIB", "")], Gnu, gcc_and(&[]), AR, &[]),
        (MACOS, &[("MACOSX_DEPLOYMENT_TARGET", "11.0")], AppleClang,
         gcc_and(&["-mmacosx-version-min=11.0"]), AR, &["c++"]),
        (MACOS, &[], AppleClang, gcc_and(&[]), AR, &["c++"]),
        (FREEBSD, &[], Clang, gcc_and(&[]), AR, &["c++"]),
        (OPENBSD, &[], Clang, gcc_and(&[]), AR, &["c++"]),
        // GCC links its own libstdc++, on a libc++ system too.
        (FREEBSD, &[], Gnu, gcc_and(&[]), AR, &["stdc++"]),
        (MACOS, &[], Gnu, gcc_and(&[]), AR, &["stdc++"]),
        (WIN_MSVC, &[], Msvc, MSVC_FLAGS.to_vec(), LIB_EXE, &[]),
        // clang-cl with LLVM's archiver.
        (WIN_MSVC, &[("AR", "llvm-lib")], Msvc, MSVC_FLAGS.to_vec(),
         ("llvm-lib", ArchiveStyle::Lib, "kestrin_core.lib"), &[]),
        (WIN_MSVC, &[("AR", "llvm-ar")], Msvc, MSVC_FLAGS.to_vec(),
         ("llvm-ar", ArchiveStyle::Ar, "kestrin_core.lib"), &[]),
        // MinGW: GCC flags without -fPIC, libstdc++.
        (WIN_GNU, &[], Gnu, vec!["-std=c++17", "-fno-rtti", "-DNDEBUG", "-w", "-c"], AR, &["stdc++"]),
    ];
    for (host, vars, family, flags, (archiver, style, lib_file), link) in cases {
        let env = env_of(vars);
        let compiler = toolchain::compiler(&Host { triple: host }, &env, &|_| false);
        let plan = toolchain::plan(&Host { triple: host }, &env, compiler, family, false);
        let case = format!("{host} {family:?} {vars:?}");
        assert_eq!(plan.flags, flags, "{case}");
        let opt = if family == Msvc { ("/O1", "/O1") } else { ("-O1", "-Og") };
        assert_eq!((plan.opt_per_token, plan.opt_per_function), opt, "{case}");
        assert_eq!(words(&plan.archiver).join(" "), archiver, "{case}");
        assert_eq!(plan.archive_style, style, "{case}");
        assert_eq!(plan.lib_file, lib_file, "{case}");
        assert_eq!(plan.link_libs, link, "{case}");
    }
}

#[test]
fn msvc_command_lines() {
    let env = env_of(&[]);
    let host = Host { triple: WIN_MSVC };
    let compiler = toolchain::compiler(&host, &env, &|_| false);
    let plan = toolchain::plan(&host, &env, compiler, Family::Msvc, true);
    assert!(plan.flags.contains(&"/MT".to_string()), "static C runtime: {:?}", plan.flags);
    assert_eq!(plan.object_ext, "obj");
    assert_eq!(
        plan.compile_args("C:/k/src", "u0.cpp", "u0.obj"),
        ["/IC:/k/src", "u0.cpp", "/Fou0.obj"]
    );
    let objects = ["a.obj".to_string(), "b.obj".to_string()];
    assert_eq!(plan.archive_args("k.lib", &objects), ["/NOLOGO", "/OUT:k.lib", "a.obj", "b.obj"]);

    let host = Host { triple: LINUX };
    let plan = toolchain::plan(
        &host,
        &env,
        toolchain::compiler(&host, &env, &|_| false),
        Family::Gnu,
        false,
    );
    assert_eq!(plan.object_ext, "o");
    assert_eq!(
        plan.compile_args("/k/src", "u0.cpp", "u0.o"),
        ["-I", "/k/src", "u0.cpp", "-o", "u0.o"]
    );
    assert_eq!(plan.archive_args("libk.a", &objects), ["crs", "libk.a", "a.obj", "b.obj"]);
}

#[test]
fn a_missing_tool_is_one_line_that_says_what_to_do() {
    let cases: &[(&str, &str, &[(&str, &str)], &str)] = &[
        (
            LINUX,
            "compiler",
            &[],
            "kestrin-macros needs a C++17 compiler for the host `x86_64-unknown-linux-gnu`: `c++` was not found; \
             install one (`g++` or `clang`, e.g. `apt install g++`), or set `CXX` to its command",
        ),
        (
            LINUX,
            "compiler",
            &[("HOST_CXX", "ccache g++")],
            "kestrin-macros needs a C++17 compiler for the host `x86_64-unknown-linux-gnu`: `HOST_CXX` names `ccache`, \
             which was not found; install `ccache`, or set `CXX` to its command",
        ),
        (
            WIN_MSVC,
            "compiler",
            &[],
            "kestrin-macros needs a C++17 compiler for the host `x86_64-pc-windows-msvc`: `cl.exe` was not found; \
             install the Visual Studio C++ build tools and build from a developer prompt, or set `CXX` to its command",
        ),
        (
            MACOS,
            "compiler",
            &[],
            "kestrin-macros needs a C++17 compiler for the host `aarch64-apple-darwin`: `c++` was not found; \
             install the command line tools (`xcode-select --install`), or set `CXX` to its command",
        ),
    ];
    for (host, what, vars, want) in cases {
        let env = env_of(vars);
        let host = Host { triple: host };
        let tool = toolchain::compiler(&host, &env, &|_| false);
        let line = toolchain::not_found(&host, what, &tool);
        assert_eq!(line, *want);
        assert!(!line.contains('\n'));
    }
}

#[test]
fn sources_run_per_token_by_their_folder() {
    let cases = [
        ("tokens/token.cpp", Tier::PerToken),
        ("syntax/parse_expr.cpp", Tier::PerToken),
        ("syntax\\parser_core.cpp", Tier::PerToken),
        ("bridge/wire.cpp", Tier::PerToken),
        ("attr/args.cpp", Tier::PerFunction),
        ("expand/gen_block.cpp", Tier::PerFunction),
        ("tokens_extra/x.cpp", Tier::PerFunction),
        ("lib/syntax/x.cpp", Tier::PerFunction),
        ("syntax/parse_generics.cpp", Tier::PerFunction),
        ("bridge\\c_api.cpp", Tier::PerFunction),
    ];
    for (path, tier) in cases {
        assert_eq!(tier_of(path), tier, "{path}");
    }
}

/// Sources like the core's: per-token ones of 1-6 kB, per-function ones of
/// 1-12 kB.
fn core_like() -> Vec<(String, u64)> {
    let mut s = Vec::new();
    for i in 0..20u64 {
        s.push((format!("syntax/p{i}.cpp"), 1000 + (i * 397) % 5000));
        s.push((format!("expand/g{i}.cpp"), 1000 + (i * 631) % 11000));
    }
    s
}

#[test]
fn units_hold_each_source_once_in_one_tier_largest_first() {
    let sources = core_like();
    let bytes: u64 = sources.iter().map(|s| s.1).sum();
    // (jobs, units asked for, units made)
    let cases = [
        (1, None, 2),
        (2, None, 2),
        (3, None, 3),
        (4, None, 4),
        (64, None, MAX_UNITS),
        (2, Some(1), 2),
        (1, Some(6), 6),
    ];
    for (jobs, asked, made) in cases {
        let units = plan_units(&sources, jobs, asked);
        let case = format!("jobs {jobs}, asked {asked:?}");
        assert_eq!(units.len(), made, "{case}");
        let mut seen: Vec<usize> = units.iter().flat_map(|u| u.sources.clone()).collect();
        seen.sort();
        assert_eq!(seen, (0..sources.len()).collect::<Vec<_>>(), "{case}: each source once");
        for u in &units {
            assert!(u.sources.iter().all(|&i| tier_of(&sources[i].0) == u.tier), "{case}: {u:?}");
            assert_eq!(u.bytes, u.sources.iter().map(|&i| sources[i].1).sum::<u64>(), "{case}");
        }
        assert!(units.windows(2).all(|w| w[0].bytes >= w[1].bytes), "{case}: largest first");
        assert_eq!(units.iter().map(|u| u.bytes).sum::<u64>(), bytes, "{case}");
        // Within a tier, no unit is more than the largest source above
        // the lightest.
        for tier in [Tier::PerToken, Tier::PerFunction] {
            let sizes: Vec<u64> = units.iter().filter(|u| u.tier == tier).map(|u| u.bytes).collect();
            let spread = sizes.iter().max().unwrap() - sizes.iter().min().unwrap();
            assert!(spread <= 12000, "{case}: {tier:?} units {sizes:?}");
        }
    }
}

#[test]
fn units_of_one_tier_or_none() {
    let per_token: Vec<(String, u64)> =
        (0..5).map(|i| (format!("tokens/t{i}.cpp"), 100 * (i + 1))).collect();
    let units = plan_units(&per_token, 4, None);
    assert_eq!(units.len(), 4);
    assert!(units.iter().all(|u| u.tier == Tier::PerToken));
    // Never more units than sources, never an empty one.
    let units = plan_units(&per_token[..2], 8, None);
    assert_eq!(units.iter().map(|u| u.sources.len()).collect::<Vec<_>>(), [1, 1]);
    assert!(plan_units(&[], 4, None).is_empty());
}

#[test]
fn the_sources_named_per_function_exist() {
    // A renamed source would silently move to its folder's tier.
    let src = std::path::Path::new(env!("CARGO_MANIFEST_DIR")).join("core/src");
    for file in units::PER_FUNCTION_FILES {
        assert!(src.join(file).is_file(), "{file} is named in PER_FUNCTION_FILES but missing");
        assert_ne!(tier_of(file), Tier::PerToken, "{file}");
    }
}
