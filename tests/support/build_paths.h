// Where this build's sources, build folder and helper programs lie.
//
// A test file never holds these paths itself: they are compiled into one
// small generated file (the tulmora_test_build_paths library, made by
// tests/CMakeLists.txt), and this header, included before every test file
// (-include), names them. So a test file's object is the same in every
// clone, and the compiler cache finds it for another clone's build. An
// empty path means the build has no such helper.
#pragma once

extern "C" {
extern const char tulmora_test_source_dir[];
extern const char tulmora_test_program_path[];
extern const char tulmora_test_layout_probe[];
extern const char tulmora_test_fake_pkcs11_module[];
extern const char tulmora_test_freed_memory_faults[];
extern const char tulmora_test_other_allocator[];
extern const char tulmora_test_hand_over_realloc[];
extern const char tulmora_test_secret_free_probe[];
extern const char tulmora_test_heap_rerun[];
extern const char tulmora_test_same_inode_fs[];
}

#define TULMORA_SOURCE_DIR tulmora_test_source_dir
#define TULMORA_PROGRAM_PATH tulmora_test_program_path
#define TULMORA_LAYOUT_PROBE tulmora_test_layout_probe
#define TULMORA_FAKE_PKCS11_MODULE tulmora_test_fake_pkcs11_module
#define TULMORA_FREED_MEMORY_FAULTS tulmora_test_freed_memory_faults
#define TULMORA_OTHER_ALLOCATOR tulmora_test_other_allocator
#define TULMORA_HAND_OVER_REALLOC tulmora_test_hand_over_realloc
#define TULMORA_SECRET_FREE_PROBE tulmora_test_secret_free_probe
#define TULMORA_HEAP_RERUN tulmora_test_heap_rerun
#define TULMORA_SAME_INODE_FS tulmora_test_same_inode_fs
