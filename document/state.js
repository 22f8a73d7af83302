// SPDX-License-Identifier: GPL-3.0-or-later
// Document-level state shared between the instrument's subsystems.
//
// Each field has one owner, the module noted beside it (or above a group):
// only the owner writes the field; other modules read it, or ask the owner
// through its functions to change it. `initState` gives every field its
// starting value and runs once, early in the start sequence (tests call it to
// begin from a fresh document).

import { SOUND_PARAMS, defaultParamValues, defaultSoundValues } from './engine/params.js';

export const state = {};

/** The look's animation choices: the whole look, a still one, or the desktop's word. */
export const ANIMATION_CHOICES = ['full', 'calm', 'desktop'];

export function initState() {
  Object.assign(state, {
    // Flags.
    isOscPlaying: false, // engine/voice
    isLfoActive: false, // engine/voice
    isFreezeActive: false, // engine/freeze
    isReverbActive: false, // engine/voice
    isRandomizing: false, // modulation/randomizer
    isGradualMode: false, // modulation/randomizer
    isReverbRandomized: true, // modulation/randomizer
    isPlayingBack: false, // modulation/looper
    isRecordingPlayback: false, // modulation/looper
    isMidiActive: true, // control/midi
    isSensorActive: false, // control/sensors
    isCalibrating: false, // control/sensors
    isFreezeShakeMode: true, // control/sensors
    isFreezeSensorActive: true, // control/sensors
    isRecording: false, // control/capture
    isOutputMissing: false, // control/sound_output: the host found no sound server
    isOutputLost: false, // control/sound_output: the context's sound server went away under it (its output, its worklet and its tap never run again)

    // Shared stores.
    params: defaultParamValues(), // engine/param_model: the thirteen parameters as numbers, keyed by id
    manualValues: defaultSoundValues(), // engine/voice: the values last applied, refreshed by every updateParams
    targetParams: {}, // modulation/randomizer
    recordedParams: [...SOUND_PARAMS], // modulation/looper

    // Sound engine.
    graph: null, // engine/voice: the live voice graph's nodes (engine/graph)
    deadContexts: [], // engine/voice: contexts whose sound server went away, kept from teardown
    distortionCache: new Map(), // engine/voice
    reverbCache: new Map(), // engine/reverb
    freezeSource: null, // engine/freeze
    freezeBuffer: null, // engine/freeze
    freezeCapture: null, // engine/freeze: the capture still rendering, or null
    frozenGraph: null, // engine/freeze: the graph whose voice the loop cut off, or null

    // Capture.
    recorder: null, // control/capture: the capture tap of the newest graph
    recordStartTime: 0, // control/capture

    // Randomizer (modulation/randomizer); the attractor point belongs to modulation/attractors.
    transitionProgress: 0,
    transitionDuration: 0,
    lastAttractorUpdate: 0,
    attractorState1: { x: 0.1, y: 0.1, z: 0.1 }, // modulation/attractors
    transitionStepPending: false, // a transition-loop step waits for the next frame
    randomizeLabelComposed: false, // the randomize button no longer holds its load-time span

    // Steps of the modulation loops (modulation/steps).
    stepsWaiting: new Set(), // steps asked for and not yet run
    stepsWatched: false, // the page's visibility is followed

    // Motion looper (modulation/looper).
    playbackBuffer: [],
    playbackStartTime: 0,
    playbackStepPending: false, // a playback-loop step waits for the next frame
    recordingTimer: null, // the 50 ms snapshot timer of the newest recording, while it runs

    // MIDI (control/midi).
    midiAccess: null, // the granted access object, or null
    midiAccessState: 'asking', // 'asking', 'unsupported', 'refused' or 'granted'
    midiSystemLost: null, // why the granted link's MIDI system is away (a text), or null while it answers
    midiOutput: null,
    midiChannel: 0,
    midiRememberedOutput: null, // an output's name kept from the settings, until the player picks another
    lastMidiSendTime: 0,
    midiPendingValues: new Map(), // control changes on channel 1 not yet applied: controller → newest value
    midiApplyHeld: false, // an apply since the last frame holds incoming control changes to the next
    midiApplyFramePending: false, // the end of the hold waits for the next frame
    midiApplyTimer: null, // the timer that ends the hold while the page is hidden, or null

    // Motion sensors (control/sensors).
    calibrationData: { x: 0, y: 0 },
    lastFreezeTrigger: 0,

    // Remembered settings and presets (control/presets).
    keptSettingsText: null, // the settings text the host last kept; null while nothing is kept
    settingsKeeping: null, // the promise of the keep request on its way, or null
    settingsKeepFailed: false, // the last keep failed (reported once until one succeeds)
    settingsRestoring: null, // the promise of reading the kept settings back at start
    presetName: null, // the open preset's name, or null
    presetText: null, // the open preset's text as opened or saved
    presetEdited: false, // the settings differ from the open preset's
    presetSnapshot: null, // the text handed to the host for saving, until it is saved

    // Background animation (ui/canvas).
    canvasDot: { x: 150, y: 75, vx: 1, vy: 1, trail: [] }, // the bouncing dot and its trail
    lastCanvasUpdate: 0, // time of the last drawn frame, ms (null before the first)
    canvasStarted: false, // initCanvas has asked for the first frame
    canvasFramePending: false, // a frame of the canvas is asked for
    isCanvasStill: false, // no frame is drawn (calm look, or nobody sees the page)

    // How much the look moves (ui/look).
    animationChoice: null, // the player's choice: 'full', 'calm', 'desktop', or null before any
    desktopReducesMotion: false, // the desktop asks for reduced animation
    isPageUnseen: false, // the host says nobody can see the window (covered)
    isLookCalm: false, // every style animation stands still in its first keyframe
  });
}
