// A stand-in for the host's side of the vault in Node tests. It answers the
// same calls the page sends through its host port (the password command, the two
// path operations and the vault plugin's operations, with their argument names
// and answer forms), keeps snapshots "on disk" only when saved, refuses a
// wrong password, and fails with plain texts as the host does.

type Store = Map<string, Map<string, number[]>>;

interface Snapshot {
  password: string;
  clients: Store;
}

function copyStore(store: Store): Store {
  return new Map([...store].map(([client, records]) => [client, new Map([...records].map(([k, v]) => [k, [...v]]))]));
}

export const fakeAppDataDirectory = "/home/reviewer/.local/share/dev.lumbrel.desktop";
export const fakeSnapshotPath = `${fakeAppDataDirectory}/github-token.stronghold`;

export class FakeVaultHost {
  /** Every call's name, in order. */
  readonly calls: string[] = [];
  /** The `legacyPassword` argument of every password command, undefined when left out. */
  readonly legacyArguments: (string | undefined)[] = [];
  /** The password file of the local data directory. */
  passwordFile: string | undefined;
  /** Snapshots as saved on disk, by path. */
  readonly disk = new Map<string, Snapshot>();

  private open = new Map<string, Snapshot>();
  private failures = new Map<string, string>();
  private holds = new Map<string, Promise<void>>();
  private generated = 0;

  /** The next call of `name` fails with `text`. */
  failNext(name: string, text: string): void {
    this.failures.set(name, text);
  }

  /** The next call of `name` is carried out at once, but its answer arrives only when the returned function is called. */
  hold(name: string): () => void {
    let release!: () => void;
    this.holds.set(name, new Promise<void>((resolve) => (release = resolve)));
    return release;
  }

  /** The host process ends: opened snapshots are gone, the disk stays. */
  restart(): void {
    this.open.clear();
  }

  count(name: string): number {
    return this.calls.filter((call) => call === name).length;
  }

  /** A record as saved on disk, decoded as text. */
  savedRecord(key: string, client = "kestrova", path = fakeSnapshotPath): string | undefined {
    const bytes = this.disk.get(path)?.clients.get(client)?.get(key);
    return bytes === undefined ? undefined : new TextDecoder().decode(Uint8Array.from(bytes));
  }

  readonly invoke = async <T>(name: string, args: Record<string, unknown>): Promise<T> => {
    this.calls.push(name);
    await Promise.resolve();
    const failure = this.failures.get(name);
    let result: { ok: true; value: unknown } | { ok: false; error: unknown };
    if (failure !== undefined) {
      this.failures.delete(name);
      result = { ok: false, error: failure };
    } else {
      try {
        result = { ok: true, value: this.answer(name, args) };
      } catch (error) {
        result = { ok: false, error };
      }
    }
    const hold = this.holds.get(name);
    if (hold) {
      this.holds.delete(name);
      await hold;
    }
    if (!result.ok) throw result.error;
    return result.value as T;
  };

  private text(args: Record<string, unknown>, key: string, name: string): string {
    const value = args[key];
    if (typeof value !== "string") throw `Invalid argument \`${key}\` for \`${name}\`: expected a text`;
    return value;
  }

  private opened(path: string): Snapshot {
    const snapshot = this.open.get(path);
    if (!snapshot) throw `The vault snapshot ${path} is not open: open it with its password first.`;
    return snapshot;
  }

  private client(path: string, client: string): Map<string, number[]> {
    const records = this.opened(path).clients.get(client);
    if (!records) throw `The vault has no client named "${client}".`;
    return records;
  }

  private answer(name: string, args: Record<string, unknown>): unknown {
    switch (name) {
      case "read_or_create_stronghold_password": {
        const legacy = args.legacyPassword;
        if (legacy !== undefined && legacy !== null && typeof legacy !== "string") {
          throw "Invalid argument `legacyPassword` for `read_or_create_stronghold_password`: expected a text";
        }
        this.legacyArguments.push(legacy ?? undefined);
        if (this.passwordFile?.trim()) return this.passwordFile.trim();
        this.generated += 1;
        this.passwordFile = legacy ? legacy : this.generated.toString(16).padStart(64, "0");
        return this.passwordFile;
      }
      case "path:resolve_directory":
        if (args.directory !== "appData") throw `Unknown directory ${String(args.directory)}`;
        return fakeAppDataDirectory;
      case "path:join": {
        const paths = args.paths;
        if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string")) throw "Invalid argument `paths`";
        return paths.join("/");
      }
      case "vault:initialize": {
        const path = this.text(args, "snapshotPath", name);
        const password = this.text(args, "password", name);
        this.open.delete(path);
        const saved = this.disk.get(path);
        if (saved && saved.password !== password) {
          throw "The vault snapshot could not be decrypted: the vault password or the salt file does not match it, or the file has been changed. Nothing was changed on disk.";
        }
        this.open.set(path, { password, clients: saved ? copyStore(saved.clients) : new Map() });
        return null;
      }
      case "vault:replace_unreadable": {
        const path = this.text(args, "snapshotPath", name);
        // The host's own password decides, whatever the page sends.
        const password = this.passwordFile?.trim() ?? "";
        const saved = this.disk.get(path);
        if (!saved || saved.password === password) throw "The vault opens with its password, so nothing was replaced.";
        const aside = path.replace(/\.stronghold$/, `-unreadable-${this.disk.size}.stronghold`);
        this.disk.set(aside, saved);
        this.disk.delete(path);
        this.open.set(path, { password, clients: new Map() });
        return aside;
      }
      case "vault:load_client":
        this.client(this.text(args, "snapshotPath", name), this.text(args, "client", name));
        return null;
      case "vault:create_client": {
        const snapshot = this.opened(this.text(args, "snapshotPath", name));
        const client = this.text(args, "client", name);
        if (!snapshot.clients.has(client)) snapshot.clients.set(client, new Map());
        return null;
      }
      case "vault:save": {
        const path = this.text(args, "snapshotPath", name);
        const snapshot = this.opened(path);
        this.disk.set(path, { password: snapshot.password, clients: copyStore(snapshot.clients) });
        return null;
      }
      case "vault:get_record": {
        const records = this.client(this.text(args, "snapshotPath", name), this.text(args, "client", name));
        const value = records.get(this.text(args, "key", name));
        return value === undefined ? null : [...value];
      }
      case "vault:save_record": {
        const records = this.client(this.text(args, "snapshotPath", name), this.text(args, "client", name));
        const value = args.value;
        if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
          throw "Invalid argument `value` for `vault:save_record`: expected a list of byte values (whole numbers 0 to 255)";
        }
        records.set(this.text(args, "key", name), [...(value as number[])]);
        return null;
      }
      case "vault:remove_record": {
        const records = this.client(this.text(args, "snapshotPath", name), this.text(args, "client", name));
        records.delete(this.text(args, "key", name));
        return null;
      }
      default:
        throw `Host command not found: ${name}`;
    }
  }
}
