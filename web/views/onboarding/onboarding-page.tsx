export function OnboardingPage() {
  return (
    <section className="px-[30px] py-6">
      <h1 className="text-base font-semibold">OnboardingPage</h1>
    </section>
  );
}
