// The page-wide objects the plain scripts of the main page publish on `window`, for the type check
// (`tsc -p ui/tsconfig.json`). The pure modules are typed by their own source (what they export under
// node); the host and the view modules by the interfaces here. Nothing here is served to a page.

/** A reply of the native request relay (`calendar_api`): the server's status and its parsed body. */
interface KavroRelayReply {
  status: number;
  body: unknown;
}

/** The error of `relayApi`: the server's `detail` code (or "HTTP " and the status) as its message. */
interface KavroRelayError extends Error {
  status?: number;
  detail?: unknown;
}

/** A failure whose message is the text of a message key; the key goes with it. */
interface KavroKeyedError extends Error {
  key?: string;
}

/** The native side as the shell hands it to the page, frozen. */
interface KavroShell {
  invoke(cmd: string, args: object, options?: object): unknown;
  /** Answers the unsubscribe function, or a promise of it. */
  listen(event: string, handler: (envelope: { payload?: unknown } | null | undefined) => void): (() => void) | Promise<() => void>;
}

/** Message-table variables: `{name}` placeholders and their values. */
type KavroVars = Record<string, string | number>;

/**
 * The module host: what the main page's controller gives the modules loaded after it. A module that
 * finds no host stays inert.
 */
interface KavroHost {
  /** An element of the page by its id, of whatever kind the mark-up makes it. */
  byId(id: string): any;
  /** An element with a class and a text (as text, never mark-up). */
  el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K];
  /** An element with an id (none when absent) and a class. */
  withId<K extends keyof HTMLElementTagNameMap>(tag: K, id?: string | null, className?: string): HTMLElementTagNameMap[K];
  /** The text of the element with this id, when the page has it (an equal text is not written again). */
  setText(id: string, text: string): void;
  /**
   * Writes a message-table text into a node and keeps how it was made, so that the repaint in another
   * language writes it again: a key with its values, or a function of the language of the moment.
   */
  say(node: Element | null, words: string | (() => string) | null | undefined, vars?: KavroVars): void;
  /** The focus and caret of the moment, given back by `restore` once the focused field is in the page again. */
  holdFocus(): { restore(): void };
  /** A failure's words in the language of the moment: its key's message, else its own text. */
  errorWords(e: unknown): () => string;
  /** A failure whose message is the text of a message key, the key with it. */
  keyedError(key: string): KavroKeyedError;
  /** Marks a button as the one of a download (by what it fetches); disabled while that download is under way. */
  markDownload(button: HTMLButtonElement, key: string): void;
  /** Runs a download of a marked button unless it is under way; its buttons rest until it ends. */
  runDownload(button: HTMLButtonElement, work: () => unknown): Promise<void>;
  /** A listener on the element with this id, when the page has it. */
  on(id: string, type: string, handler: (e: any) => void): void;
  /** An icon's SVG mark-up. */
  icon(name: string, options?: { size?: number }): string;
  isRecord(value: unknown): value is Record<string, any>;
  /** The text of a rejection: its message when it has one, else the value itself. */
  errorText(e: unknown): string;
  /** Whether the element with this id is shown. */
  isOpen(id: string): boolean;
  hideOverlay(id: string): void;
  /** Calls a function that a module loaded after the host publishes, when the module is there; its fault is swallowed. */
  callModule(moduleName: string, fn: string, arg?: unknown): void;
  /** Presses the button with this id, when the page has it. */
  pressIfPresent(id: string): void;
  invoke(cmd: string, args?: object, options?: object): Promise<any>;
  /** Subscribes for the page's life; the promise gives the unsubscribe function. */
  listen(event: string, cb: (payload: any) => void): Promise<() => void>;
  lang(): string;
  tr(key: string, vars?: KavroVars): string;
  scheduleHitRectsSync(): void;
  syncModalActiveState(): void;
  /** Shows or hides a dialog's scrim; true when this call showed it. */
  setOverlayShown(id: string, show: boolean): boolean;
  beforePanelOpen(name: string): void;
  apiErrorText(reply: unknown, prefix?: string): string;
  showBanner(msg: string, ms?: number): void;
  showToast(msg: string, ms?: number): void;
  onLanguageChange(cb: () => void): void;
  onAccountChange(cb: () => void): void;
  getSettings(): Record<string, any>;
  getPlatform(): Record<string, any>;
  /** The system's settings page of a permission ("mic" or "screen") on this platform; "" where there is none. */
  systemSettingsPage(kind: string): string;
  getTelemetry(): Record<string, any>;
  setLanguage(code: string): unknown;
  patchSettings(patch: object): Promise<Record<string, any>>;
  /** Saves a patch; the page repaints in the saved settings, or the banner says why they were not saved. */
  saveSettings(patch: object): Promise<void>;
  markSettings(patch: object): void;
  openTour(options?: { thenAuth?: boolean }): void;
  reloadDashboard(): unknown;
  openSettings(): unknown;
  refreshAfterAccountChange(): Promise<unknown>;
  openAuth(mode?: string): unknown;
  isSignedIn(): boolean;
  /** The account of the page-local marks: its tutor id, else its e-mail, else "". */
  accountKey(): string;
  /** The page's local storage, or null where reaching it throws. */
  pageStorage(): Storage | null;
  /** Server requests with the tutor-facing text as a failure's message. */
  dashApi(method: string, path: string, body?: unknown): Promise<any>;
  /** Server requests whose failure carries the server's code; see KavroRelayError. */
  relayApi(method: string, path: string, body?: unknown): Promise<any>;
  renderLessonReport(container: Element | null, lessonId: string): Promise<void>;
  /** The report in a container of renderLessonReport again, in the language of the moment. */
  relabelLessonReport(container: Element | null): Promise<void>;
  selectDemo(): unknown;
  isDemoShown(): boolean;
  getSelectedSlotId(): string | null;
  /** The capture panel's consent step before a start: true when the start may go on. */
  consentBeforeStart(studentId: string): Promise<boolean>;
  renderStudentPicker(): void;
  /** The settings' server address, or the program's own server while the settings name none. */
  accountServerUrl(): string;
  fieldValue(id: string): string;
  setField(id: string, value: string): void;
  /** An account command's refusal in the tutor's words. */
  accountErrorText(err: unknown): string;
  /** Opens an address in the system browser. */
  openSystemUrl(url: string): void;
}

/** The dashboard (dashboard-ui.js): today's lessons, the students and the context pane. */
interface KavroDashboardUi {
  load(): Promise<void>;
  ensureForToday(): void;
  render(): void;
  slots(): any[];
  students(): any[];
  studentById(id: unknown): Record<string, any> | null;
  markDemoDone(): void;
  selectDemo(): boolean;
  isDemoShown(): boolean;
  isDemoPicked(): boolean;
  getSelectedSlotId(): string | null;
  renderLessonReport(container: Element | null, lessonId: string): Promise<void>;
  relabelLessonReport(container: Element | null): Promise<void>;
}

/** The sign-in and sign-up card (auth-ui.js). */
interface KavroAuthUi {
  open(mode?: string): void;
  close(): void;
  render(): void;
}

/** The guided tour (tour-ui.js). */
interface KavroTourUi {
  open(options?: { thenAuth?: boolean }): void;
  close(): void;
  render(): void;
}

/** The settings dialog (settings-ui.js). */
interface KavroSettingsUi {
  open(): void;
  /** Saves what the dialog shows and closes it; nothing when it is closed. */
  close(): Promise<void>;
  /** The repaint in the interface language, the account section included. */
  render(): void;
  renderAccount(): void;
}

/** A view module published by a page script; the host calls what it finds and checks each first. */
type KavroViewModule = { readonly [name: string]: any };

// Each is a global of the page (on `window` and `globalThis`), or missing when its script is not loaded.
declare var __KAVRO_SHELL__: KavroShell | undefined;
declare var KAVRO_HOST: KavroHost | undefined;

declare var KAVRO_I18N: typeof import('../i18n.js') | undefined;
declare var KAVRO_ICONS: typeof import('../icons.js') | undefined;
declare var KAVRO_LATEX: typeof import('../latex-view.js') | undefined;
declare var KAVRO_CONN_STATE: typeof import('../conn-state.js') | undefined;
declare var KAVRO_AUTH_STATE: typeof import('../auth-state.js') | undefined;
declare var KAVRO_AUDIO_CHECK_STATE: typeof import('../audio-check-state.js') | undefined;
declare var KAVRO_CALENDAR_STATE: typeof import('../calendar-state.js') | undefined;
declare var KAVRO_REPORTS_STATE: typeof import('../reports-state.js') | undefined;
declare var KAVRO_INTERRUPTED_STATE: typeof import('../interrupted-state.js') | undefined;
declare var KAVRO_BETA_STATE: typeof import('../beta-state.js') | undefined;
declare var KAVRO_CONSPECT_CHECK: typeof import('../conspect-check.js') | undefined;
declare var KAVRO_CONSPECT_DOC: typeof import('../conspect-doc.js') | undefined;
declare var KAVRO_CONSPECT_EDITOR: typeof import('../conspect-editor.js') | undefined;
declare var KAVRO_REPORT_SECTIONS: typeof import('../report-sections.js') | undefined;
declare var KAVRO_PARTNER_STATE: typeof import('../partner-state.js') | undefined;
declare var KAVRO_TUTOR_STATE: typeof import('../tutor-state.js') | undefined;
declare var KAVRO_DEMO_STATE: typeof import('../demo-state.js') | undefined;
declare var KAVRO_UPDATE_STATE: typeof import('../update-state.js') | undefined;
declare var KAVRO_GENERATIONS_STATE: typeof import('../generations-state.js') | undefined;
declare var KAVRO_STUDY_PLAN_STATE: typeof import('../study-plan-state.js') | undefined;
declare var KAVRO_STUDENT_STATE: typeof import('../student-state.js') | undefined;

declare var KAVRO_DASHBOARD_UI: KavroDashboardUi | undefined;
declare var KAVRO_AUTH_UI: KavroAuthUi | undefined;
declare var KAVRO_TOUR_UI: KavroTourUi | undefined;
declare var KAVRO_SETTINGS_UI: KavroSettingsUi | undefined;
declare var KAVRO_TUTOR_UI: KavroViewModule | undefined;
declare var KAVRO_CALENDAR_UI: KavroViewModule | undefined;
declare var KAVRO_STUDY_PLAN_UI: KavroViewModule | undefined;
declare var KAVRO_GENERATIONS_UI: KavroViewModule | undefined;
declare var KAVRO_STUDENT_UI: KavroViewModule | undefined;
