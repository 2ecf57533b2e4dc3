// The camera natives: capture devices listed and streamed into a bitmap, each
// frame delivered to the program's callback on the loop thread.
#include "media/camera.hpp"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/camera_convert.hpp"
#include "platform/capture.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/native.hpp"
#include "ui/bitmap.hpp"

namespace velta {

namespace {

struct CameraState {
  VmInstance* vm;
  int eventKind = 0;
  int frameMessage = 0;
  uint32_t nextId = 1;                  // event handles of cameras, never reused
  std::unique_ptr<BlendTables> tables;  // the YUV tables, made at the first start
  std::vector<uint8_t> scratch;         // conversion memory, loop thread only
};

// The host record of a Cam. The capture thread touches only `busy`, the
// frame and the post, which names the camera by id: a frame that arrives
// after camStop finds no camera and is dropped.
struct CamRecord {
  CamRecord(CameraState* s, HookWindow* h, uint32_t i) : state(s), hook(h), id(i) {}
  CameraState* state;
  HookWindow* hook;
  uint32_t id;
  platform::CaptureDevice* device = nullptr;
  std::atomic<bool> busy{false};  // from a frame's copy until its delivery
  std::vector<uint8_t> frame;
  size_t frameLength = 0;
  Value bitmap = NIL;
  Value callback = NIL;
};

void camForget(VmInstance* vm, void* host) {
  auto* r = static_cast<CamRecord*>(host);
  logPrint(vm, LOG_DEBUG, "kill cam %d\n", ptrLow(r));
  if (r->device) platform::captureClose(r->device);
  delete r;
}

void camMark(VmInstance* vm, void* host) {
  auto* r = static_cast<CamRecord*>(host);
  writeBarrier(vm, r->bitmap);
  writeBarrier(vm, r->callback);
}

const ForeignType CAM_TYPE{"cam", camForget, camMark};

// The capture thread: one frame waits for delivery at a time, later ones are
// dropped meanwhile, so a slow callback makes frames drop rather than queue.
void onFrame(void* user, const uint8_t* data, size_t length) {
  auto* r = static_cast<CamRecord*>(user);
  if (r->busy.exchange(true, std::memory_order_acquire)) return;
  if (r->frame.size() < length) {
    r->frame.clear();
    r->frame.shrink_to_fit();
    r->frame.resize(length);
  }
  std::memcpy(r->frame.data(), data, length);
  r->frameLength = length;
  hookPost(r->hook, r->state->frameMessage, intptr_t(r->id), 0);
}

// The loop thread: the frame into the bitmap, then the callback with the Cam.
int onFrameMessage(VmInstance* vm, void* userData, int, intptr_t id, intptr_t) {
  auto* s = static_cast<CameraState*>(userData);
  Value event = eventFind(s->eventKind, uint32_t(id), vm);
  if (!event) return 0;
  Value cam = arraySlots(vm, event)[EVENT_VALUE];
  auto* r = static_cast<CamRecord*>(foreignHost(vm, cam, CAM_TYPE));
  if (!r) return 0;
  auto* bitmap = static_cast<Bitmap*>(foreignHost(vm, r->bitmap, BITMAP_TYPE));
  bool converted = bitmap && camera::convertFrame(platform::captureFormat(r->device), r->frame.data(),
                                                  r->frameLength, bitmap, *s->tables, s->scratch);
  r->busy.store(false, std::memory_order_release);
  // A destroyed bitmap, or a frame too short for its format, is dropped.
  if (!converted || r->callback == NIL) return 0;
  vmPush(vm->callbackContext, cam);
  (void)callbackRun(vm, 1, r->callback, nullptr);
  return 1;
}

CameraState* state(void* userData) { return static_cast<CameraState*>(userData); }

int camList(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  ListBuilder list(ctx);
  for (const platform::CaptureDriver& d : platform::captureList()) {
    ListBuilder pair(ctx);
    for (const std::string* text : {&d.name, &d.version}) {
      Value s = arg.newString(int64_t(text->size()), text->data());
      if (!s || !pair.append(s)) return arg.retNil();
    }
    if (!list.append(pair.list())) return arg.retNil();
  }
  return arg.ret(list.list());
}

int camFail(NativeArgs& arg, int code) {
  logPrint(arg.vm(), LOG_MACHINE, "camError : %d\n", code);
  return arg.retNil();
}

int camStart(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 4);
  CameraState* s = state(ud);
  VmInstance* vm = arg.vm();
  auto* bitmap = arg.foreign<Bitmap>(1, BITMAP_TYPE);
  if (!bitmap || !vm->hookWindow) return arg.retNil();
  if (!s->tables) {
    s->tables.reset(new (std::nothrow) BlendTables);
    if (!s->tables) return arg.retNil();
    buildBlendTables(s->tables.get());
  }
  auto* r = new (std::nothrow) CamRecord(s, vm->hookWindow, s->nextId++);
  if (!r) return arg.retNil();
  int error = 0;
  r->device = platform::captureOpen(arg.i(0), bitmap->width, bitmap->height, arg.i(3), onFrame, r, &error);
  if (!r->device) {
    delete r;
    return camFail(arg, error);
  }
  r->bitmap = arg[1];
  r->callback = arg[2];
  Value cam = vmPushForeign(ctx, r, &CAM_TYPE);
  if (!cam) return arg.retNil();
  if (eventRegister(r->id, ctx, s->eventKind) == NIL) {
    foreignKill(vm, cam, CAM_TYPE);
    return arg.retNil();
  }
  if (int err = platform::captureStart(r->device)) {
    if (Value event = eventFind(s->eventKind, r->id, vm)) eventForget(vm, event);
    foreignKill(vm, cam, CAM_TYPE);
    return camFail(arg, err);
  }
  return arg.ret(cam);
}

int camStop(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  CameraState* s = state(ud);
  if (auto* r = arg.foreign<CamRecord>(0, CAM_TYPE)) {
    if (Value event = eventFind(s->eventKind, r->id, arg.vm())) eventForget(arg.vm(), event);
    foreignKill(arg.vm(), arg[0], CAM_TYPE);
  }
  return arg.ret(arg[0]);
}

int makeCameraState(VmInstance* vm, void** userData) {
  auto* s = new (std::nothrow) CameraState;
  if (!s) return ERR_MEMORY;
  s->vm = vm;
  s->eventKind = takeEventKind(vm);
  s->frameMessage = addMessageHandler(vm, s, onFrameMessage);
  *userData = s;
  return OK;
}

void cleanupCamera(VmInstance*, void* userData) { delete state(userData); }

const NativeRow CAMERA_ROWS[] = {
    typeDecl("Cam", 0, "a camera streaming into a bitmap"),
    fn("camList", "fun[]list list S", camList,
     "the capture devices in index order, each [name version]"),
    fn("camStart", "fun[I Bitmap fun[Cam]I I]Cam", camStart,
     "streams device i into the bitmap, calling f after each frame (period in ms); nil on failure"),
    fn("camStop", "fun[Cam]Cam", camStop, "stops the camera; no callback follows; returns it"),
};

}  // namespace

extern const NativePackage CAMERA_PACKAGE{"camera", CAMERA_ROWS, makeCameraState, cleanupCamera};

}  // namespace velta
