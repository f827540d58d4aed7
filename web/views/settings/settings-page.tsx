export function SettingsPage() {
  return (
    <section className="px-[30px] py-6">
      <h1 className="text-base font-semibold">SettingsPage</h1>
    </section>
  );
}
